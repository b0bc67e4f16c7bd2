// Storage classes, archive restores, expiry and lifecycle as the page shows and asks them.
import { STORAGE_CLASSES, storageClassLabel } from './details';
import { formatSize } from './format_size';

export { STORAGE_CLASSES, storageClassLabel };

/** Classes that must be restored before their content can be read. */
export function isArchived(type: number | undefined): boolean {
  return type === 2 || type === 3;
}

/** 冻结 / 解冻中 / 已解冻 for an archived object; '' for the other classes. */
export function restoreStateLabel(type: number, restoreStatus: number | undefined): string {
  if (!isArchived(type)) return '';
  return restoreStatus === 1 ? '解冻中' : restoreStatus === 2 ? '已解冻' : '冻结';
}

/** The class filter: null keeps every class. */
export type ClassFilter = number | null;

export function classMatches(type: number | undefined, filter: ClassFilter): boolean {
  return filter === null || type === filter;
}

export interface PathsMeasure {
  objects: number;
  bytes: number;
  byType: number[];
  /** Archived objects being restored, and restored. */
  restoring?: number;
  restored?: number;
}

/** The confirmation of a class change: how many objects and how large, and to what. */
export function changeTypeQuestion(m: PathsMeasure, type: number): string {
  const label = storageClassLabel(type);
  if (m.objects === 0) return '';
  return `将 ${m.objects} 个文件（共 ${formatSize(m.bytes)}）的存储类型改为“${label}”？已是该类型或服务不允许转换的文件会逐个列出原因。`;
}

/** The confirmation of a restore: only frozen archived objects are asked for. */
export function restoreQuestion(m: PathsMeasure, days: number): string {
  const archived = (m.byType[2] ?? 0) + (m.byType[3] ?? 0);
  const under = (m.restoring ?? 0) + (m.restored ?? 0);
  const frozen = archived - under;
  if (frozen <= 0) return '';
  const others = m.objects - archived;
  return (
    `为 ${frozen} 个归档文件申请解冻，解冻后保留 ${days} 天？` +
    (under > 0 ? `${under} 个正在解冻或已解冻，不再申请。` : '') +
    (others > 0 ? `其余 ${others} 个不是归档存储，不会处理。` : '')
  );
}

/** Where the restores of the ticked objects stand, for the restore tab. */
export function restoreProgress(m: PathsMeasure): string {
  const restoring = m.restoring ?? 0;
  const restored = m.restored ?? 0;
  if (restoring === 0 && restored === 0) return '';
  return [restoring > 0 ? `${restoring} 个解冻中` : '', restored > 0 ? `${restored} 个已解冻` : ''].filter(Boolean).join('，');
}

/** Seconds until the next look at a restore under way: 5, 10, 20, … up to a minute. */
export function restorePollDelay(attempt: number): number {
  return Math.min(60, 5 * 2 ** Math.max(0, attempt));
}

const DAY_MS = 86400e3;
const CST_MS = 8 * 3600e3;

/**
 * The date a stage of `days` after the upload falls on, as the service counts it: the upload
 * time plus the days, moved on to the next midnight in China Standard Time. In seconds.
 */
export function stageDate(putTime: number, days: number): number {
  const cst = new Date(Math.floor(putTime / 1e4) + CST_MS + days * DAY_MS);
  return (Date.UTC(cst.getUTCFullYear(), cst.getUTCMonth(), cst.getUTCDate() + 1) - CST_MS) / 1e3;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** A stage date (seconds, a midnight in China Standard Time) as that day, "2026-12-20". */
export function formatStageDate(seconds: number | undefined): string {
  if (!seconds || !Number.isFinite(seconds)) return '—';
  const d = new Date(seconds * 1e3 + CST_MS);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

export const LIFECYCLE_STAGES = [
  { name: 'toIA', label: '转低频存储', field: 'transitionToIA' },
  { name: 'toArchiveIR', label: '转归档直读存储', field: 'transitionToArchiveIR' },
  { name: 'toArchive', label: '转归档存储', field: 'transitionToARCHIVE' },
  { name: 'toDeepArchive', label: '转深度归档存储', field: 'transitionToDeepArchive' },
  { name: 'deleteAfter', label: '删除', field: 'expiration' },
] as const;

export type StageName = (typeof LIFECYCLE_STAGES)[number]['name'];

/**
 * What applying `days` to an object uploaded at `putTime` would mean, said before it is sent:
 * 0 leaves the stage ('' for lifecycle, cancels an expiry), -1 cancels it, otherwise the date
 * and a warning when that date has passed (the service acts at its next pass).
 */
export function stagePreview(putTime: number, days: number, nowMs: number, zeroCancels = false): { text: string; past: boolean } {
  if (!Number.isInteger(days) || days < -1) return { text: '天数应为整数', past: false };
  if (days === -1 || (days === 0 && zeroCancels)) return { text: '取消', past: false };
  if (days === 0) return { text: '不变', past: false };
  const date = stageDate(putTime, days);
  const past = date * 1e3 <= nowMs;
  return { text: formatStageDate(date) + (past ? '（已过，服务下次处理时即执行）' : ''), past };
}

/** Days typed in a field: an integer in range, else null. */
export function parseDays(text: string, min: number, max: number): number | null {
  const t = text.trim();
  if (!/^-?\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= min && n <= max ? n : null;
}
