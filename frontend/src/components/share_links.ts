import { ref } from 'vue';
import { isShareImage } from '../lib/file_kinds';
import type { ShareRow } from '../lib/share';
import type { CallFn } from '../root_state';

/** The share dialog's link list: one run at a time, a new run drops the rows of an older one. */
export function createShareLinks(call: CallFn) {
  const links = ref<ShareRow[]>([]);
  let run = 0;

  async function fetchLinks(bucket: string, paths: readonly string[], lifetime: number): Promise<void> {
    const mine = ++run;
    links.value = [];
    for (const key of paths) {
      let raw = '';
      try {
        raw = (await call<string>('SourceShare', bucket, key, lifetime)) ?? '';
      } catch {
        raw = '';
      }
      if (mine !== run) return;
      links.value.push({ key, raw, isImg: raw !== '' && isShareImage(key) });
    }
  }

  /** Ends a run still under way; the rows stay as they are. */
  function stop(): void {
    run++;
  }

  return { links, fetchLinks, stop };
}
