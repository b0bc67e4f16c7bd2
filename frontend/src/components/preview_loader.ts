import { computed, reactive } from 'vue';
import { previewKind } from '../lib/file_kinds';
import { contentProblem, type ContentAnswer } from '../lib/content_status';
import { errorText, type CallFn } from '../root_state';
import { looksLikeText } from '../lib/text_sniff';
import { etagOfText } from '../lib/etag';
import type { ToastTone } from '../lib/toast';

export const LOADING_TEXT = '正在拉取内容...';
export const UNSAVED_QUESTION = '有未保存的修改，关闭后将丢失。确定关闭编辑器吗？';

/** State and steps of the preview and editor. */
export function createPreview(call: CallFn, toast: (text: string, tone: ToastTone) => void = () => undefined) {
  const state = reactive({
    mode: '' as '' | 'img' | 'text',
    imageUrl: '',
    content: '',
    title: '',
    /** A save of this opening is under way. */
    saving: false,
    loading: false,
    /** Why the content cannot be edited (a failed fetch, an answer other than 2xx); "" when it can. */
    problem: '',
    /** The content as last fetched or saved, to tell whether there are unsaved edits. */
    saved: '',
  });
  let opening = 0;
  // The hash of the object's version being edited: a save replaces only that version, never one
  // another writer put there since ("" when the back end did not say: the save takes what is there).
  let editedHash = '';
  // Text of the save that waits for the back end's verdict, which arrives as a toast.
  let pendingSave: { opening: number; content: string } | null = null;
  const canSave = computed(() => !state.saving && !state.loading && state.problem === '' && state.mode === 'text');
  const dirty = computed(() => state.mode === 'text' && !state.loading && state.problem === '' && state.content !== state.saved);

  async function open(bucket: string, path: string): Promise<void> {
    const mine = ++opening;
    state.title = path.split('/').pop() ?? '';
    state.loading = true;
    state.saving = false;
    state.problem = '';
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
    let answer: ContentAnswer | null;
    try {
      answer = await call<ContentAnswer>('GetFileContentStatus', link);
    } catch (e) {
      answer = { status: 0, text: errorText(e) };
    }
    if (mine !== opening) return;
    const problem = contentProblem(answer);
    state.problem = problem;
    state.content = problem === '' ? String(answer?.text ?? '') : '';
    state.saved = state.content;
    editedHash = problem === '' && typeof answer?.hash === 'string' ? answer.hash : '';
    state.loading = false;
  }

  /** Answers still under way for this opening are dropped. */
  function close(): void {
    opening++;
    state.saving = false;
  }

  async function save(bucket: string, path: string): Promise<void> {
    if (!canSave.value) return;
    const mine = opening;
    const content = state.content;
    state.saving = true;
    pendingSave = { opening: mine, content };
    try {
      if (editedHash !== '') await call('SaveAndEditSeen', bucket, path, content, editedHash);
      else await call('SaveAndEdit', bucket, path, content);
    } catch (e) {
      if (pendingSave?.opening === mine) pendingSave = null;
      toast('保存失败: ' + errorText(e), 'error');
    } finally {
      if (mine === opening) state.saving = false;
    }
  }

  /** The back end reports a save as a toast; a success makes the saved text the clean state. */
  function noteToast(text: string): void {
    if (pendingSave === null) return;
    if (text === '保存成功' && pendingSave.opening === opening) {
      state.saved = pendingSave.content;
      // the version now at the key is the one saved
      if (editedHash !== '') editedHash = etagOfText(pendingSave.content);
    }
    if (text === '保存成功' || text.startsWith('保存失败')) pendingSave = null;
  }

  return { state, canSave, dirty, open, close, save, noteToast };
}

/**
 * Whether an object whose name tells no kind opens in the editor: its first bytes are text. Any
 * failure to read it leaves it unopened.
 */
export async function opensAsText(call: CallFn, bucket: string, key: string): Promise<boolean> {
  try {
    const link = (await call<string>('SourceShare', bucket, key, 3600)) ?? '';
    if (link === '') return false;
    const answer = await call<ContentAnswer>('GetFileContentStatus', link);
    return contentProblem(answer) === '' && looksLikeText(String(answer?.text ?? ''));
  } catch {
    return false;
  }
}
