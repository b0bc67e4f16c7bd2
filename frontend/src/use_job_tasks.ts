// The files of one job for the part of its list in view: asked for when the view moves and about
// once a second while the list is open, never more than the window.
import { onUnmounted, ref, shallowRef, watch, type Ref } from 'vue';
import { call } from './bridge';
import type { Task } from './lib/transfer';

export type JobFilter = '' | 'failed' | 'active';

// what the back end hands out at most per call
const MOST = 500;
const REFRESH_MS = 1000;

export function useJobTasks(jobId: () => string, filter: Ref<JobFilter>) {
  const total = ref(0);
  const error = ref('');
  // the window's rows by their place in the job's list
  const rows = shallowRef<Map<number, Task>>(new Map());
  let first = 0;
  let end = 0;
  let asking = false;
  let again = false;

  async function load(): Promise<void> {
    if (asking) {
      again = true;
      return;
    }
    asking = true;
    try {
      do {
        again = false;
        const offset = first;
        const limit = Math.min(MOST, Math.max(1, end - first));
        const asked = filter.value;
        try {
          const answer = (await call('JobTasks', jobId(), offset, limit, asked)) as { total?: unknown; tasks?: unknown };
          if (asked !== filter.value) continue;
          const tasks = Array.isArray(answer?.tasks) ? (answer.tasks as Task[]) : [];
          const next = new Map<number, Task>();
          tasks.forEach((t, i) => next.set(offset + i, t));
          rows.value = next;
          total.value = typeof answer?.total === 'number' ? answer.total : tasks.length;
          error.value = '';
        } catch (e) {
          error.value = '读取文件列表失败：' + (e instanceof Error ? e.message : String(e));
        }
      } while (again);
    } finally {
      asking = false;
    }
  }

  function setWindow(from: number, to: number): void {
    if (from === first && to === end) return;
    first = from;
    end = to;
    void load();
  }

  watch(filter, () => {
    rows.value = new Map();
    void load();
  });
  const timer = window.setInterval(() => void load(), REFRESH_MS);
  onUnmounted(() => window.clearInterval(timer));
  void load();

  return { total, rows, error, setWindow, reload: load };
}
