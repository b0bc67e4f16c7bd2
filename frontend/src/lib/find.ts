// Find in a folder: the one rule by which the filter picks rows from those listed and Enter picks
// them from the whole folder, and what the filter bar says about it.
import { displayName } from './keys';
import { classMatches, type ClassFilter } from './storage_classes';

/** Pages that one Enter lists at most (a million names at the service's 1000 a page is too many to hold). */
export const FIND_PAGE_CAP = 100;

/** The text as it is matched: no spaces around it, letters of any case. */
function needleOf(text: string): string {
  return text.trim().normalize('NFC').toLowerCase();
}

/** Whether the row's shown name holds the text anywhere, letters of any case; an empty text matches all. */
export function nameMatches(key: string, text: string): boolean {
  const needle = needleOf(text);
  return needle === '' || displayName(key).normalize('NFC').toLowerCase().includes(needle);
}

/** Keys whose name holds the text and, with a class chosen, whose listed class is that one. */
export function matchingKeys(
  keys: readonly string[],
  text: string,
  classFilter: ClassFilter = null,
  details: Readonly<Record<string, { type?: number } | undefined>> = {},
): string[] {
  return keys.filter((k) => nameMatches(k, text) && classMatches(details[k]?.type, classFilter));
}

export interface FindView {
  /** The text typed in the filter. */
  text: string;
  /** Rows the filter leaves. */
  matches: number;
  /** Rows listed so far. */
  listed: number;
  /** The folder is listed to its end. */
  complete: boolean;
  /** Enter's walk through the folder is under way. */
  searching: boolean;
  /** The last Enter stopped at the page cap before the folder's end. */
  cut: boolean;
  /** The storage class the rows are filtered by, as shown; '' for every class. */
  classLabel?: string;
}

/** The filter bar's status: what the matches were taken from, and whether the folder was all read. */
export function findStatus(v: FindView): string {
  const text = v.text.trim();
  const cls = v.classLabel ?? '';
  if (v.searching) return `正在搜索整个文件夹...已读取 ${v.listed} 项`;
  if (text === '' && cls === '') return '';
  const what = [text === '' ? '' : `名称含“${text}”`, cls === '' ? '' : `存储类型为“${cls}”`].filter(Boolean).join('且');
  if (v.complete) return `在整个文件夹的 ${v.listed} 项中找到 ${v.matches} 项${what}`;
  if (v.cut)
    return `搜索未完成：只读取了前 ${v.listed} 项，其中 ${v.matches} 项${what}；按回车继续搜索其余部分`;
  return `已加载的 ${v.listed} 项中有 ${v.matches} 项${what}，按回车搜索整个文件夹`;
}
