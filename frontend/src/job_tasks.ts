// The files of one job for the part of its list in view, asked for with JobTasks: never more than
// the window (and never more than the back end hands out at once), and only one call at a time.
import { ref, shallowRef, type Ref } from 'vue';
import type { Task } from './lib/transfer';

export type JobFilter = '' | 'failed' | 'active';

// what the back end hands out at most per call
export const MOST_JOB_TASKS = 500;

export type JobTasksCall = (op: 'JobTasks', jobId: string, offset: number, limit: number, filter: JobFilter) => Promise<unknown>;

export function jobTasksLoader(call: JobTasksCall, jobId: () => string, filter: Ref<JobFilter>) {
  const total = ref(0);
  const error = ref('');
  // the window's rows by their place in the job's (filtered) list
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
        const limit = Math.min(MOST_JOB_TASKS, Math.max(1, end - first));
        const asked = filter.value;
        try {
          const answer = (await call('JobTasks', jobId(), offset, limit, asked)) as { total?: unknown; tasks?: unknown } | null;
          // an answer for a filter no longer chosen would show the wrong files
          if (asked !== filter.value) {
            again = true;
            continue;
          }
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

  /** The rows in view moved: rows first..end-1 are wanted. */
  function setWindow(from: number, to: number): void {
    if (from === first && to === end) return;
    first = from;
    end = to;
    void load();
  }

  function setFilter(): void {
    rows.value = new Map();
    void load();
  }

  return { total, rows, error, setWindow, setFilter, load };
}
