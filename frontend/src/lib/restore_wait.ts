// A download that waits for its archived object's restore: what its row offers and says.
import type { Task } from './transfer';

export interface RestoreWait {
  days: number;
  asked: boolean;
  attempt: number;
  /** Unix seconds of the next look at the object. */
  nextLook: number;
  askedAt: number;
  lastFailure: string;
}

/** The days a restored copy is kept when a download waits for its restore: enough to download it. */
export const RESTORE_DAYS_FOR_DOWNLOAD = 1;

/** A download stopped on an archived object that is not restored offers "解冻后继续". */
export function offersRestore(task: Pick<Task, 'type' | 'status' | 'errMsg'>): boolean {
  return task.type === 'download' && task.status === 'error' && (task.errMsg ?? '').includes('archive unrestored');
}

const pad = (n: number) => String(n).padStart(2, '0');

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
