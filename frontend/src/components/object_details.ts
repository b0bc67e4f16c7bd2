import { ref } from 'vue';
import type { ObjectDetails } from '../lib/details';
import { DEFAULT_LIFETIME } from '../lib/share';
import { errorText, type CallFn } from '../root_state';

/** The details dialog's data: one object's details and link; a newer load drops an older one. */
export function createObjectDetails(call: CallFn) {
  const details = ref<ObjectDetails | null>(null);
  const link = ref('');
  const error = ref('');
  const changing = ref(false);
  let run = 0;

  async function load(bucket: string, key: string): Promise<void> {
    const mine = ++run;
    details.value = null;
    link.value = '';
    error.value = '';
    try {
      const [d, l] = await Promise.all([
        call<ObjectDetails>('StatObject', bucket, key),
        call<string>('SourceShare', bucket, key, DEFAULT_LIFETIME).catch(() => ''),
      ]);
      if (mine !== run) return;
      details.value = d;
      link.value = l ?? '';
    } catch (e) {
      if (mine === run) error.value = errorText(e) || '无法读取文件详情';
    }
  }

  /** Answers the failure's text, or '' when the type was changed. */
  async function changeMime(bucket: string, key: string, mimeType: string): Promise<string> {
    const mine = run;
    changing.value = true;
    try {
      const set = await call<string>('ChangeMime', bucket, key, mimeType);
      if (mine === run && details.value) details.value = { ...details.value, mimeType: set || mimeType };
      return '';
    } catch (e) {
      return errorText(e) || '修改失败';
    } finally {
      changing.value = false;
    }
  }

  /** Sends type, headers and metadata in one change; answers the failure's text, or ''. */
  async function changeMeta(bucket: string, key: string, change: Record<string, unknown>): Promise<string> {
    const mine = run;
    changing.value = true;
    try {
      const d = await call<ObjectDetails>('ChangeMeta', bucket, key, change);
      if (mine === run && d) details.value = d;
      return '';
    } catch (e) {
      return errorText(e) || '修改失败';
    } finally {
      changing.value = false;
    }
  }

  /** Reads the restore state again, leaving the rest (and what is being typed) as it is. */
  async function refreshRestore(bucket: string, key: string): Promise<void> {
    const mine = run;
    try {
      const d = await call<ObjectDetails>('StatObject', bucket, key);
      if (mine === run && details.value && details.value.key === key) {
        details.value.restoreStatus = d.restoreStatus;
        details.value.restoreAskedAt = d.restoreAskedAt;
      }
    } catch {
      // the next look tries again; the state shown stays the last one read
    }
  }

  function stop(): void {
    run++;
  }

  return { details, link, error, changing, load, changeMime, changeMeta, refreshRestore, stop };
}
