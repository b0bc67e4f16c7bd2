import { restoreLabel, type RestoreWait } from './restore_wait';
import { uploadClassOf } from './upload_class';
import { keepDaysRead } from './trash';

export type TaskStatus = 'waiting' | 'running' | 'paused' | 'error' | 'done' | 'canceled' | 'restoring' | 'skipped';

export interface Task {
  id: string;
  type: 'upload' | 'download' | string;
  status: TaskStatus | string;
  progress: number;
  localPath: string;
  remotePath: string;
  bucket: string;
  size: number;
  current: number;
  errMsg: string;
  /** The upload stopped because its key exists; it waits for one of the conflict choices. */
  conflict?: boolean;
  /** An upload from a chosen folder: the folder its file is opened in. */
  folderRoot?: string;
  /** A file dropped onto the page: the name it was dropped as (localPath is its spool copy). */
  dropName?: string;
  /** A finished download whose object's hash could not be compared with the local bytes. */
  unverified?: boolean;
  /** An upload's storage class for the new object (0 standard). */
  fileType?: number;
  /** A download waiting for its archived object's restore (status 'restoring'). */
  restore?: RestoreWait;
  /** A move or copy: where the object goes. */
  dstBucket?: string;
  dstKey?: string;
}

/** What a row names: an upload's local file (a dropped file by the name it was dropped as), a download's key. */
export function taskPath(t: Pick<Task, 'type' | 'localPath' | 'remotePath' | 'dropName'>): string {
  return t.type === 'upload' ? t.dropName || t.localPath : t.remotePath;
}

/** A move or copy row's destination: "移动至 bucket/key"; '' for uploads and downloads. */
export function objectTargetText(t: Pick<Task, 'type' | 'dstBucket' | 'dstKey'>): string {
  if ((t.type !== 'move' && t.type !== 'copy') || !t.dstKey) return '';
  return `${t.type === 'move' ? '移动至' : '复制至'} ${t.dstBucket ?? ''}/${t.dstKey}`;
}

const LABELS: Record<string, string> = {
  waiting: '等待中',
  running: '传输中',
  paused: '已暂停',
  done: '完成',
  canceled: '已取消',
  skipped: '已存在相同内容，跳过',
};

export function statusLabel(task: Pick<Task, 'status' | 'errMsg' | 'restore'>): string {
  if (task.status === 'error') return '错误: ' + (task.errMsg ?? '');
  if (task.status === 'restoring') return restoreLabel(task.restore);
  // a task the back end paused says why (its account was signed out, or another signed in)
  if (task.status === 'paused' && task.errMsg) return task.errMsg;
  // a skip chosen for a local file of the same name says so; one of the same content needs no words
  if (task.status === 'skipped' && task.errMsg) return task.errMsg;
  return LABELS[task.status] ?? task.status;
}

/** The note beside a finished download that was not checked against the object's hash; empty otherwise. */
export function verificationNote(task: Pick<Task, 'status' | 'type' | 'unverified'>): string {
  return task.type === 'download' && task.status === 'done' && task.unverified === true ? '未校验' : '';
}

export function barColour(task: Pick<Task, 'status' | 'type'>): string {
  if (task.status === 'error') return '#ff4d4f';
  if (task.status === 'paused' || task.status === 'canceled' || task.status === 'skipped') return '#d9d9d9';
  if (task.type === 'upload') return '#1890ff';
  return '#faad14';
}

export type TaskAction = 'pause' | 'resume' | 'cancel' | 'clear' | 'open';

export type UploadConflictChoice = 'overwrite' | 'skip' | 'keepBoth';

export const CONFLICT_CHOICES: { choice: UploadConflictChoice; label: string }[] = [
  { choice: 'overwrite', label: '覆盖' },
  { choice: 'skip', label: '跳过' },
  { choice: 'keepBoth', label: '保留两者' },
];

const waitsForChoice = (task: Pick<Task, 'status' | 'conflict'>) => task.status === 'error' && task.conflict === true;

/** The conflict choices a card offers: only an upload stopped on an existing key has them. */
export function conflictChoices(task: Pick<Task, 'status' | 'conflict'>): typeof CONFLICT_CHOICES {
  return waitsForChoice(task) ? CONFLICT_CHOICES : [];
}

/** Buttons a task's card offers, in their order on the card. */
export function taskActions(task: Pick<Task, 'status' | 'type' | 'conflict'>): TaskAction[] {
  const s = task.status;
  const out: TaskAction[] = [];
  if (s === 'running' || s === 'waiting') out.push('pause');
  // resuming an upload onto an existing key would only stop there again
  if (s === 'paused' || (s === 'error' && !waitsForChoice(task))) out.push('resume');
  const ended = s === 'done' || s === 'canceled' || s === 'skipped';
  if (!ended) out.push('cancel');
  if (ended) out.push('clear');
  if (task.type === 'download' && s === 'done') out.push('open');
  return out;
}

/** The name a download's file has on disk, which differs from the key's when that name was taken. */
export function savedName(task: Pick<Task, 'localPath'>): string {
  const path = task.localPath ?? '';
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The line under a download's key: where its file goes, or went once done; empty for an upload. */
export function savedAsText(task: Pick<Task, 'type' | 'status' | 'localPath'>): string {
  if (task.type !== 'download' || !task.localPath) return '';
  return (task.status === 'done' ? '已保存为 ' : '保存为 ') + savedName(task);
}

type Trouble = Pick<Task, 'id' | 'type' | 'status' | 'conflict' | 'localPath' | 'remotePath' | 'dropName' | 'errMsg'>;

const troubleOf = (t: Trouble): 'conflict' | 'failed' | '' =>
  t.status !== 'error' ? '' : t.conflict === true ? 'conflict' : 'failed';

/**
 * Records what trouble each task is in and answers the tasks that came into trouble since the
 * last payload. The first payload only records: what was already wrong shows on the badge.
 */
export function newTrouble(seen: Map<string, string> | null, tasks: readonly Trouble[] | null | undefined): {
  seen: Map<string, string>;
  conflicts: Trouble[];
  failed: Trouble[];
} {
  const next = new Map<string, string>();
  const conflicts: Trouble[] = [];
  const failed: Trouble[] = [];
  for (const t of tasks ?? []) {
    const now = troubleOf(t);
    next.set(t.id, now);
    if (seen === null || now === '' || seen.get(t.id) === now) continue;
    (now === 'conflict' ? conflicts : failed).push(t);
  }
  return { seen: next, conflicts, failed };
}

/** What the user is told, wherever they are, when transfers come into trouble; empty when none did. */
export function troubleText(conflicts: readonly Trouble[], failed: readonly Trouble[]): string {
  const parts: string[] = [];
  if (conflicts.length === 1) parts.push(`${conflicts[0].remotePath} 已存在，请在传输队列中选择覆盖、跳过或保留两者`);
  else if (conflicts.length > 1) parts.push(`${conflicts.length} 个上传的目标已存在，请在传输队列中选择`);
  if (failed.length === 1) parts.push(`${taskPath(failed[0])} 传输失败: ${failed[0].errMsg}`);
  else if (failed.length > 1) parts.push(`${failed.length} 个传输失败，见传输队列`);
  return parts.join('；');
}

export function isFinished(task: Pick<Task, 'status'>): boolean {
  return task.status === 'done' || task.status === 'canceled' || task.status === 'skipped';
}

/**
 * Records each task's status in `seen` and tells whether an upload has finished since the
 * last payload; a task first seen already done counts as just finished.
 */
export function uploadFinished(
  seen: Map<string, string>,
  tasks: readonly Pick<Task, 'id' | 'type' | 'status'>[] | null | undefined,
): boolean {
  let finished = false;
  for (const t of tasks ?? []) {
    if (t.type === 'upload' && t.status === 'done' && seen.get(t.id) !== 'done') finished = true;
    seen.set(t.id, t.status);
  }
  return finished;
}

/** The back end's transfer settings; `notice` tells about the start once (a damaged queue file). */
export interface TransferSettings {
  concurrency: number;
  /** Empty: the desktop's download folder, `defaultDownloadFolder`. */
  downloadFolder: string;
  defaultDownloadFolder: string;
  continueAtStart: boolean;
  /** KiB/s shared by all uploads and all downloads; 0 is no limit. */
  uploadLimitKiB: number;
  downloadLimitKiB: number;
  /** The storage class of new uploads when none is chosen with them. */
  uploadFileType: number;
  /** 回收站保留天数: how long removed objects stay in a bucket's trash; 0 removes at once. */
  trashKeepDays: number;
  notice: string;
}

const limitRead = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);

export const CONCURRENCY_CHOICES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];

/** The settings in an answer, each member that is missing or of another kind at its default. */
export function readSettings(answer: unknown): TransferSettings {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const n = a.concurrency;
  return {
    concurrency: typeof n === 'number' && CONCURRENCY_CHOICES.includes(n) ? n : 3,
    downloadFolder: text(a.downloadFolder),
    defaultDownloadFolder: text(a.defaultDownloadFolder),
    continueAtStart: a.continueAtStart === true,
    uploadLimitKiB: limitRead(a.uploadLimitKiB),
    downloadLimitKiB: limitRead(a.downloadLimitKiB),
    uploadFileType: uploadClassOf(a.uploadFileType),
    trashKeepDays: keepDaysRead(a.trashKeepDays),
    notice: text(a.notice),
  };
}

/** The folder downloads go to; typing the desktop's own folder keeps following the desktop. */
export function folderShown(s: Pick<TransferSettings, 'downloadFolder' | 'defaultDownloadFolder'>): string {
  return s.downloadFolder || s.defaultDownloadFolder;
}

export function folderToSend(typed: string, s: Pick<TransferSettings, 'defaultDownloadFolder'>): string {
  const t = typed.trim();
  return t === s.defaultDownloadFolder ? '' : t;
}

export const FOLDER_NEEDED = '下载目录不能为空，仍使用原来的目录';

/**
 * What leaving the download-folder field does: the folder to save, null when nothing changed,
 * or a refusal (a cleared field) that keeps the folder in effect.
 */
export function folderEdit(
  typed: string,
  s: Pick<TransferSettings, 'downloadFolder' | 'defaultDownloadFolder'>,
): { send: string } | { refused: string } | null {
  if (typed.trim() === '') return { refused: FOLDER_NEEDED };
  const send = folderToSend(typed, s);
  return send === s.downloadFolder ? null : { send };
}
