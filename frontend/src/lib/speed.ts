import { formatSize } from './format_size';
import type { JobRow } from './top_rows';
import type { Task } from './transfer';

/** Byte count of one running task as seen by one push, with the push's time in ms. */
export interface Sample {
  t: number;
  current: number;
}

export type SpeedHistory = Map<string, Sample[]>;

/** Pushes come once a second; five seconds smooth out a slow part without hiding a stall for long. */
export const SPEED_WINDOW_MS = 5000;

type Row = Pick<Task, 'id' | 'status' | 'current'>;

/**
 * The history after one push at `now`: running tasks gain a sample, samples older than
 * the window go, and everything else is forgotten so a resumed task starts afresh.
 */
export function recordPush(history: SpeedHistory, tasks: readonly Row[], now: number): SpeedHistory {
  const next: SpeedHistory = new Map();
  for (const t of tasks) {
    if (t.status !== 'running') continue;
    const current = t.current ?? 0;
    const old = history.get(t.id) ?? [];
    // a count going back means the transfer began again; its old bytes say nothing now
    const kept = old.length > 0 && current < old[old.length - 1].current ? [] : old.filter((s) => s.t >= now - SPEED_WINDOW_MS);
    next.set(t.id, [...kept, { t: now, current }]);
  }
  return next;
}

/** Bytes a second over the samples kept; 0 until two pushes have been seen. */
export function speedOf(samples: readonly Sample[] | undefined): number {
  if (!samples || samples.length < 2) return 0;
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.t - first.t) / 1000;
  return seconds > 0 ? Math.max(0, last.current - first.current) / seconds : 0;
}

/** Whole seconds left, or null when the size or the speed is not known. */
export function secondsLeft(task: Pick<Task, 'size' | 'current'>, speed: number): number | null {
  if (!(task.size > 0) || !(speed > 0)) return null;
  return Math.ceil(Math.max(0, task.size - (task.current ?? 0)) / speed);
}

export function formatSpeed(bytesPerSecond: number): string {
  return formatSize(Math.round(bytesPerSecond)) + '/s';
}

/** "剩余 m:ss", or "剩余 h:mm:ss" past an hour; "剩余 --" while unknown. */
export function formatLeft(seconds: number | null): string {
  if (seconds === null) return '剩余 --';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return '剩余 ' + (h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`);
}

/** Tasks by what they wait for, one per file: moving now, queued behind them, failed, and uploads waiting for a conflict choice. */
export interface QueueCounts {
  running: number;
  waiting: number;
  failed: number;
  conflicts: number;
}

type CountedRow = Pick<Task, 'status' | 'conflict'> | Pick<JobRow, 'Kind' | 'Running' | 'Waiting' | 'Failed' | 'Conflicts'>;

/** A folder job counts each of its files where it stands. */
export function queueCounts(rows: readonly CountedRow[] | null | undefined): QueueCounts {
  const out: QueueCounts = { running: 0, waiting: 0, failed: 0, conflicts: 0 };
  for (const t of rows ?? []) {
    if ('Kind' in t && t.Kind === 'job') {
      out.running += t.Running || 0;
      out.waiting += t.Waiting || 0;
      // a job's failures include the files that wait for a conflict choice
      out.failed += Math.max(0, (t.Failed || 0) - (t.Conflicts || 0));
      out.conflicts += t.Conflicts || 0;
      continue;
    }
    const task = t as Pick<Task, 'status' | 'conflict'>;
    if (task.status === 'running') out.running += 1;
    else if (task.status === 'waiting') out.waiting += 1;
    else if (task.status === 'error' && task.conflict === true) out.conflicts += 1;
    else if (task.status === 'error') out.failed += 1;
  }
  return out;
}

/** The panel's header: running and waiting apart, then the speed of those running. */
export function queueSummary(counts: Pick<QueueCounts, 'running' | 'waiting'>, bytesPerSecond: number): string {
  const parts = [`${counts.running} 个任务进行中`];
  if (counts.waiting > 0) parts.push(`${counts.waiting} 个等待中`);
  parts.push(formatSpeed(bytesPerSecond));
  return parts.join(' · ');
}

/** Sum of the running tasks' speeds. */
export function totalSpeed(history: SpeedHistory): number {
  let sum = 0;
  for (const samples of history.values()) sum += speedOf(samples);
  return sum;
}

/** Where an upload goes, as "bucket/key". */
export function destination(task: Pick<Task, 'bucket' | 'remotePath'>): string {
  return `${task.bucket}/${task.remotePath}`;
}
