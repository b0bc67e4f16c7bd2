// A download that waits for its archived object's restore: what its row offers and says.
import type { Task } from './transfer';

export interface RestoreWait {
  days: number;
  asked: boolean;
  attempt: number;
  /** Unix seconds of the next look at the object. */
  nextLook: number;
  askedAt: number;
  /** The object's class as the last look found it (2 or 3); 0 or absent before any. */
  objectType?: number;
  lastFailure: string;
}

/** The days a restored copy is kept when a download waits for its restore: enough to download it. */
export const RESTORE_DAYS_FOR_DOWNLOAD = 1;

/** A download, move or copy stopped on an archived object that is not restored offers "解冻后继续". */
export function offersRestore(task: Pick<Task, 'type' | 'status' | 'errMsg'>): boolean {
  return task.type !== 'upload' && task.status === 'error' && (task.errMsg ?? '').includes('archive unrestored');
}

const pad = (n: number) => String(n).padStart(2, '0');

/**
 * How long a restore takes at most, as the service documents it: an archived object usually in
 * 1 to 5 minutes, a deep-archived one in 5 to 12 hours. By class; other classes are not restored.
 */
export const RESTORE_SECONDS: Readonly<Record<number, number>> = { 2: 5 * 60, 3: 12 * 3600 };

/**
 * The estimated end of a restore asked at `askedAt` (Unix seconds) for an object of class `type`:
 * "预计 14:05 解冻完成", with the date when it falls on another day than `now` (ms); '' when
 * the ask or the class is not known.
 */
export function restoreEndText(askedAt: number | undefined, type: number | undefined, now: number = Date.now()): string {
  const takes = RESTORE_SECONDS[type ?? -1];
  if (!askedAt || askedAt <= 0 || !takes) return '';
  const end = new Date((askedAt + takes) * 1000);
  const today = new Date(now);
  const sameDay = end.getFullYear() === today.getFullYear() && end.getMonth() === today.getMonth() && end.getDate() === today.getDate();
  const day = sameDay ? '' : `${end.getMonth() + 1}月${end.getDate()}日 `;
  return `预计 ${day}${pad(end.getHours())}:${pad(end.getMinutes())} 解冻完成`;
}

/** The estimate a waiting download's row shows: only for a restore this wait asked for. */
export function taskRestoreEnd(task: Pick<Task, 'status' | 'restore'>, now: number = Date.now()): string {
  if (task.status !== 'restoring' || !task.restore?.asked) return '';
  return restoreEndText(task.restore.askedAt, task.restore.objectType, now);
}

/** "等待解冻 (解冻中)" once asked (or found under way), with the last look's trouble when it had some. */
export function restoreLabel(restore: RestoreWait | undefined): string {
  const asked = restore?.asked === true;
  const base = `等待解冻 (${asked ? '解冻中' : '申请解冻'})`;
  return restore?.lastFailure ? `${base}，上次查看未成功: ${restore.lastFailure}` : base;
}

/** When the next look falls, as the row's tooltip says it: "下次查看 14:05:09". */
export function nextLookText(restore: RestoreWait | undefined): string {
  if (!restore || !restore.nextLook) return '';
  const d = new Date(restore.nextLook * 1000);
  return `下次查看 ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}
