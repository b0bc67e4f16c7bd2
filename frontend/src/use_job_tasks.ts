// An open job's files for the window in view, asked for again about once a second while open.
import { onUnmounted, watch, type Ref } from 'vue';
import { call } from './bridge';
import { jobTasksLoader, type JobFilter } from './job_tasks';

export type { JobFilter };

const REFRESH_MS = 1000;

export function useJobTasks(jobId: () => string, filter: Ref<JobFilter>) {
  const loader = jobTasksLoader((...args) => call(...args), jobId, filter);
  watch(filter, loader.setFilter);
  const timer = window.setInterval(() => void loader.load(), REFRESH_MS);
  onUnmounted(() => window.clearInterval(timer));
  void loader.load();
  return loader;
}
