// The transfer panel's top rows: single tasks as they stand, and folder jobs that stand for
// all of their files.
import type { Task } from './transfer';

// asking: only files whose local names hold other content wait, for the job's one answer.
export type JobStatus = 'reading' | 'waiting' | 'running' | 'paused' | 'asking' | 'error' | 'done' | 'canceled';

export interface JobRow {
  ID: string;
  Kind: 'job';
  Type: 'upload' | 'download' | string;
  Bucket: string;
  LocalPath: string;
  RemotePath: string;
  Status: JobStatus | string;
  Reading: boolean;
  Found: number;
  Total: number;
  Done: number;
  Failed: number;
  Canceled: number;
  Paused: number;
  Running: number;
  Waiting: number;
  Conflicts: number;
  /** Files ended without sending: the other side held the same content (or the user chose to skip a clash). */
  Skipped?: number;
  /** A folder download's files held for the one answer to their local names' clashes. */
  Clashes?: number;
  Size: number;
  Progress: number;
  ErrMsg: string;
  Created?: number;
}

export type TaskRow = Task & { Kind?: 'task'; JobID?: string };
export type TopRow = TaskRow | JobRow;

export function isJob(row: TopRow): row is JobRow {
  return (row as JobRow).Kind === 'job';
}

export function rowId(row: TopRow): string {
  return isJob(row) ? row.ID : row.id;
}

/** What the speed history reads of a row: a job moves as the sum of its files. */
export function speedRow(row: TopRow): { id: string; status: string; current: number } {
  if (!isJob(row)) return row;
  return { id: row.ID, status: row.Running > 0 ? 'running' : row.Status, current: row.Progress };
}

/** "99 998": digits grouped by thousands with a space. */
export function formatCount(n: number): string {
  const digits = String(Math.max(0, Math.trunc(n || 0)));
  return digits.replace(/\B(?=(\d{3})+$)/g, ' ');
}

export function jobFinished(job: Pick<JobRow, 'Status'>): boolean {
  return job.Status === 'done' || job.Status === 'error' || job.Status === 'canceled';
}

/** The end summary, when the back end has not put one in ErrMsg. */
export function jobSummary(job: Pick<JobRow, 'Done' | 'Failed' | 'Skipped'>): string {
  const skipped = job.Skipped ?? 0;
  return (
    `完成 ${formatCount(job.Done)} 个` +
    (skipped > 0 ? `，跳过 ${formatCount(skipped)} 个（已存在相同内容）` : '') +
    (job.Failed > 0 ? `，失败 ${formatCount(job.Failed)} 个` : '')
  );
}

/** The question a folder download asks once for all files whose local names hold other content. */
export function clashQuestion(job: Pick<JobRow, 'Clashes'>): string {
  const n = job.Clashes ?? 0;
  return n > 0 ? `${formatCount(n)} 个文件在本地已有同名文件：覆盖、跳过还是保留两者？` : '';
}

/** The job's state in a few words. */
export function jobStateText(job: JobRow): string {
  if (job.Status === 'paused') return '已暂停';
  if (job.Reading || job.Status === 'reading') return `正在读取… ${formatCount(job.Found)} 个文件`;
  switch (job.Status) {
    case 'done':
    case 'error':
      return job.ErrMsg || jobSummary(job);
    case 'canceled':
      return '已取消';
    case 'asking':
      return `等待选择: ${formatCount(job.Clashes ?? 0)} 个文件本地已存在`;
    case 'waiting':
      return '等待中';
    default:
      return '传输中';
  }
}

/** "1 234 / 2 000 个文件": the files through, sent or skipped. */
export function jobFilesText(job: Pick<JobRow, 'Done' | 'Total' | 'Found' | 'Skipped'>): string {
  return `${formatCount(job.Done + (job.Skipped ?? 0))} / ${formatCount(Math.max(job.Total, job.Found))} 个文件`;
}

export function jobPercent(job: Pick<JobRow, 'Size' | 'Progress' | 'Done' | 'Total' | 'Skipped'>): number {
  if (job.Size > 0) return Math.min(100, (100 * job.Progress) / job.Size);
  return job.Total > 0 ? (100 * (job.Done + (job.Skipped ?? 0))) / job.Total : 0;
}

export function jobBarColour(job: Pick<JobRow, 'Status' | 'Type' | 'Failed'>): string {
  if (job.Status === 'error') return '#ff4d4f';
  if (job.Status === 'paused' || job.Status === 'canceled') return '#d9d9d9';
  return job.Type === 'upload' ? '#1890ff' : '#faad14';
}

/** What a job row names: the local folder of an upload, the prefix of a download. */
export function jobPath(job: Pick<JobRow, 'Type' | 'LocalPath' | 'RemotePath' | 'Bucket'>): string {
  return job.Type === 'upload' ? job.LocalPath : `${job.Bucket}/${job.RemotePath}`;
}

export type JobAction = 'pause' | 'resume' | 'cancel' | 'retryFailed' | 'clear';

/** Buttons a job row offers, in their order on the row. */
export function jobActions(job: Pick<JobRow, 'Status' | 'Failed'>): JobAction[] {
  const s = job.Status;
  const out: JobAction[] = [];
  if (s === 'running' || s === 'waiting' || s === 'reading') out.push('pause');
  if (s === 'paused') out.push('resume');
  if (job.Failed > 0 && s !== 'canceled') out.push('retryFailed');
  if (!jobFinished(job)) out.push('cancel');
  else out.push('clear');
  return out;
}

/**
 * The rows as the page's older readers of the queue take them (trouble toasts, a finished upload
 * listing its folder again): a job stands as one task that is done once the job has ended, for
 * the back end tells the end of a job, failures included, itself.
 */
export function rowsAsTasks(rows: readonly TopRow[]): Pick<Task, 'id' | 'type' | 'status' | 'conflict' | 'localPath' | 'remotePath' | 'errMsg'>[] {
  return rows.map((r) => {
    if (!isJob(r)) return r;
    const status = r.Status === 'error' ? 'done' : r.Status === 'reading' ? 'running' : r.Status;
    return { id: r.ID, type: r.Type, status, conflict: false, localPath: r.LocalPath, remotePath: r.RemotePath, errMsg: '' };
  });
}
