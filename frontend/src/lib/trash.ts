// The trash of a bucket as the page shows it: its pages read, its items grouped by the day they
// were removed, the answers of restores and empties, and the texts of its confirmations.
import type { OpFailure } from './op_report';
import type { ToastTone } from './toast';

export interface TrashItem {
  /** Where the object lies in the trash. */
  trashKey: string;
  /** The key it had, and gets back when restored. */
  key: string;
  /** Unix seconds. */
  removedAt: number;
  size: number;
  type: number;
}

export interface TrashPage {
  items: TrashItem[];
  /** Where the next page starts; "" after the last one. */
  marker: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const record = (v: unknown) => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {});

function failuresOf(v: unknown): OpFailure[] {
  if (!Array.isArray(v)) return [];
  return v.map(record).filter((f) => typeof f.key === 'string').map((f) => ({ key: f.key as string, error: text(f.error) }));
}

/** A TrashList answer; an item without its trash key cannot be restored or removed and is left out. */
export function readTrashPage(answer: unknown): TrashPage {
  const a = record(answer);
  const items = (Array.isArray(a.items) ? a.items : [])
    .map(record)
    .filter((i) => typeof i.trashKey === 'string' && i.trashKey !== '' && typeof i.key === 'string')
    .map((i) => ({ trashKey: i.trashKey as string, key: i.key as string, removedAt: count(i.removedAt), size: count(i.size), type: count(i.type) }));
  return { items, marker: text(a.marker) };
}

/** Pages listed one after another; an item met twice (a page listed again) is kept once. */
export function appendTrashPage(items: readonly TrashItem[], page: TrashPage): TrashItem[] {
  const seen = new Set(items.map((i) => i.trashKey));
  const added: TrashItem[] = [];
  for (const item of page.items) {
    if (seen.has(item.trashKey)) continue;
    seen.add(item.trashKey);
    added.push(item);
  }
  return [...items, ...added];
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local day of a time, as "2026-12-16". */
export function dayOf(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local time of day of a time, as "14:05". */
export function timeOfDay(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export interface TrashDay {
  day: string;
  items: TrashItem[];
}

/** Items by the day they were removed, the latest day first; within a day by original key. */
export function trashDays(items: readonly TrashItem[]): TrashDay[] {
  const days = new Map<string, TrashItem[]>();
  for (const item of items) {
    const day = dayOf(item.removedAt);
    days.set(day, [...(days.get(day) ?? []), item]);
  }
  return [...days.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .map(([day, list]) => ({
      day,
      items: list.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : b.removedAt - a.removedAt)),
    }));
}

export type TakenChoice = 'keepBoth' | 'skip';

export interface TakenKey {
  trashKey: string;
  key: string;
}

export interface RestoreAnswer {
  restored: number;
  /** Trashed objects whose key holds another object now: nothing was written there. */
  taken: TakenKey[];
  failures: OpFailure[];
}

export function readRestoreAnswer(answer: unknown): RestoreAnswer {
  const a = record(answer);
  const taken = (Array.isArray(a.taken) ? a.taken : [])
    .map(record)
    .filter((t) => typeof t.trashKey === 'string' && typeof t.key === 'string')
    .map((t) => ({ trashKey: t.trashKey as string, key: t.key as string }));
  return { restored: count(a.restored), taken, failures: failuresOf(a.failures) };
}

export interface EmptyAnswer {
  removed: number;
  failures: OpFailure[];
}

export function readEmptyAnswer(answer: unknown): EmptyAnswer {
  const a = record(answer);
  return { removed: count(a.removed), failures: failuresOf(a.failures) };
}

/** What a restore came to, over its rounds. */
export interface RestoreSummary {
  restored: number;
  /** Left in the trash because their key is taken (skipped, or the question dismissed). */
  left: number;
  failures: OpFailure[];
}

export function restoreText(s: RestoreSummary): string {
  let t = `已恢复 ${s.restored} 个文件`;
  if (s.left > 0) t += `；${s.left} 个因原位置已有同名文件未恢复，仍在回收站中`;
  if (s.failures.length > 0) t += `；失败 ${s.failures.length} 个，首个错误：${s.failures[0]!.key}：${s.failures[0]!.error}`;
  return t;
}

export function emptyText(a: EmptyAnswer): string {
  let t = `已从回收站彻底删除 ${a.removed} 个文件`;
  if (a.failures.length > 0) t += `；失败 ${a.failures.length} 个，首个错误：${a.failures[0]!.key}：${a.failures[0]!.error}`;
  return t;
}

/** Failures with nothing done are an error, beside something done a warning. */
export function toneOfCounts(done: number, failed: number): ToastTone {
  if (failed === 0) return 'ok';
  return done > 0 ? 'warn' : 'error';
}

export function removeQuestion(n: number) {
  return {
    title: '彻底删除',
    text: `从回收站中彻底删除所选的 ${n} 个文件？删除后无法恢复。`,
    choices: [
      { id: 'stay', label: '取消' },
      { id: 'remove', label: '彻底删除', tone: 'danger' as const },
    ],
  };
}

export function emptyQuestion(bucket: string) {
  return {
    title: '清空回收站',
    text: `清空存储空间「${bucket}」的回收站？其中的全部文件将被永久删除，无法恢复。`,
    choices: [
      { id: 'stay', label: '取消' },
      { id: 'empty', label: '清空回收站', tone: 'danger' as const },
    ],
  };
}

export const MAX_TRASH_KEEP_DAYS = 3650;
export const DEFAULT_TRASH_KEEP_DAYS = 30;
export const KEEP_DAYS_ZERO_NOTE = '0 表示删除时立即永久删除，不进回收站';

/** The setting as answered; a missing or impossible value reads as the default. */
export function keepDaysRead(v: unknown): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= MAX_TRASH_KEEP_DAYS ? v : DEFAULT_TRASH_KEEP_DAYS;
}

/**
 * What leaving the 回收站保留天数 field does: the days to save, null when nothing changed, or
 * why the typed text cannot be kept (the days in effect stay).
 */
export function keepDaysEdit(typed: string, current: number): { send: number } | { refused: string } | null {
  const t = typed.trim();
  const range = `回收站保留天数应为 0 到 ${MAX_TRASH_KEEP_DAYS} 之间的整数（${KEEP_DAYS_ZERO_NOTE}）`;
  if (!/^\d+$/.test(t)) return { refused: range };
  const send = Number(t);
  if (send > MAX_TRASH_KEEP_DAYS) return { refused: range };
  return send === current ? null : { send };
}
