// The file list's columns: how a row's size, time and type read, and the order rows are shown in.
import { displayName } from './keys';
import type { ListedFile } from './folder_pages';
import { matchingKeys } from './find';
import type { ClassFilter } from './storage_classes';

export type SortBy = 'none' | 'name' | 'size' | 'time' | 'class';
export interface SortChoice {
  by: SortBy;
  desc: boolean;
}

export const SORT_STORAGE_KEY = 'tarnwick-sort';
export const NO_VALUE = '—';
const SORTS: SortBy[] = ['none', 'name', 'size', 'time', 'class'];

/** The stored choice; anything unreadable means the listing's own order. */
export function parseSort(raw: string | null | undefined): SortChoice {
  try {
    const v = JSON.parse(raw ?? '') as Partial<SortChoice>;
    if (SORTS.includes(v.by as SortBy)) return { by: v.by as SortBy, desc: v.desc === true };
  } catch {
    // not ours
  }
  return { by: 'none', desc: false };
}

/** A header click: the same column turns the order round, another one starts ascending. */
export function nextSort(cur: SortChoice, by: SortBy): SortChoice {
  return cur.by === by ? { by, desc: !cur.desc } : { by, desc: false };
}

/** Local time to the minute, "2026-12-15 14:03"; putTime counts 100-ns units. */
export function formatTime(putTime: number | null | undefined): string {
  if (!putTime || !Number.isFinite(putTime)) return NO_VALUE;
  const d = new Date(putTime / 1e4);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

/** A name longer than `max` characters keeps its start and its end (the extension) around "…". */
export function shortenMiddle(name: string, max: number): string {
  const chars = Array.from(name);
  if (chars.length <= max || max < 3) return name;
  const tail = Math.floor((max - 1) / 2);
  const head = max - 1 - tail;
  return chars.slice(0, head).join('') + '…' + chars.slice(chars.length - tail).join('');
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });
const byName = (a: string, b: string) => collator.compare(displayName(a), displayName(b)) || (a < b ? -1 : a > b ? 1 : 0);

/**
 * Rows in the order chosen. Folders stay before files; they have no size or time, so those
 * orders list them by name. Without a choice the listing's order is kept.
 */
export function sortRows(
  dirs: readonly string[],
  files: readonly string[],
  details: Readonly<Record<string, ListedFile | undefined>>,
  choice: SortChoice,
): { dirs: string[]; files: string[] } {
  if (choice.by === 'none') return { dirs: [...dirs], files: [...files] };
  const sign = choice.desc ? -1 : 1;
  const sortedDirs = [...dirs].sort((a, b) => (choice.by === 'name' ? sign : 1) * byName(a, b));
  const field = (k: string) =>
    choice.by === 'size'
      ? (details[k]?.size ?? 0)
      : choice.by === 'time'
        ? (details[k]?.putTime ?? 0)
        : choice.by === 'class'
          ? (details[k]?.type ?? -1)
          : 0;
  const sortedFiles = [...files].sort((a, b) => sign * (field(a) - field(b) || byName(a, b)));
  return { dirs: sortedDirs, files: sortedFiles };
}

/**
 * The keys the filter leaves: the find rule, the same one Enter applies to the whole folder.
 * With a class chosen, only files of that class (folders have none).
 */
export function filterKeys(
  keys: readonly string[],
  text: string,
  classFilter: ClassFilter = null,
  details: Readonly<Record<string, ListedFile | undefined>> = {},
): string[] {
  return matchingKeys(keys, text, classFilter, details);
}

/** The page's details of one listing answer, by key. */
export function detailsOf(files: readonly (ListedFile | null | undefined)[] | null | undefined): Record<string, ListedFile> {
  const out: Record<string, ListedFile> = {};
  for (const f of files ?? []) if (f && typeof f.key === 'string') out[f.key] = f;
  return out;
}
