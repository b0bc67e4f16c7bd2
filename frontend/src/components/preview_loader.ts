import { computed, reactive } from 'vue';
import { previewKind } from '../lib/file_kinds';
import { errorText, type CallFn } from '../root_state';

export const FETCH_FAILURES = ['拉取失败: ', '读取失败: '];
export const LOADING_TEXT = '正在拉取内容...';

/** State and steps of the preview and editor. */
export function createPreview(call: CallFn) {
  const state = reactive({
    mode: '' as '' | 'img' | 'text',
    imageUrl: '',
    content: '',
    title: '',
    saving: false,
    // A save while loading or after a failed fetch would write the placeholder or the
    // failure text over the object, so saving is off in both states.
    loading: false,
    fetchFailed: false,
  });
  let opening = 0;
  const canSave = computed(() => !state.saving && !state.loading && !state.fetchFailed);

  async function open(bucket: string, path: string): Promise<void> {
    const mine = ++opening;
    state.title = path.split('/').pop() ?? '';
    state.loading = true;
    state.fetchFailed = false;
    let link = '';
    try {
      link = (await call<string>('SourceShare', bucket, path, 3600)) ?? '';
    } catch {
      link = '';
    }
    if (mine !== opening) return;
    if (previewKind(path) === 'img') {
      state.mode = 'img';
      state.imageUrl = link;
      state.loading = false;
      return;
    }
    state.mode = 'text';
    state.content = LOADING_TEXT;
    let text: string;
    try {
      text = String((await call<string>('GetFileContent', link)) ?? '');
    } catch (e) {
      text = '拉取失败: ' + errorText(e);
    }
    if (mine !== opening) return;
    state.content = text;
    state.fetchFailed = FETCH_FAILURES.some((p) => text.startsWith(p));
    state.loading = false;
  }

  /** Answers still under way for this opening are dropped. */
  function close(): void {
    opening++;
  }

  async function save(bucket: string, path: string): Promise<void> {
    if (!canSave.value) return;
    state.saving = true;
    try {
      await call('SaveAndEdit', bucket, path, state.content);
    } catch (e) {
      console.error(e); // the outcome normally arrives as the back end's toast
    } finally {
      state.saving = false;
    }
  }

  return { state, canSave, open, close, save };
}
