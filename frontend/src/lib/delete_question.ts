// The delete dialog's texts and the report of a delete: what goes, how large it is, whether it
// goes to the trash and for how long, and where it went afterwards.
import { displayName } from './keys';
import { formatSize } from './format_size';
import { asReport, outcomeOf, type OpFailure, type OpReport, type Outcome } from './op_report';
import type { PathsMeasure } from './storage_classes';

const NAMES_SHOWN = 5;

/** The first names of a list, then how many there are when some are left out. */
export function firstNames(names: readonly string[]): string {
  const more = names.length > NAMES_SHOWN ? ` 等 ${names.length} 项` : '';
  return names.slice(0, NAMES_SHOWN).join('、') + more;
}

/** What the dialog asks about: how many files and folders, and the first of their names. */
export function deleteTargets(keys: readonly string[]): { what: string; names: string } {
  const folders = keys.filter((k) => k.endsWith('/')).length;
  const files = keys.length - folders;
  const parts: string[] = [];
  if (files > 0) parts.push(`${files} 个文件`);
  if (folders > 0) parts.push(`${folders} 个文件夹（含其中全部内容）`);
  return {
    what: `删除 ${parts.join('和 ')}？`,
    names: firstNames(keys.map((k) => displayName(k) + (k.endsWith('/') ? '/' : ''))),
  };
}

/** The count and size of what a delete removes, as the measure arrives. */
export function measureText(measure: Pick<PathsMeasure, 'objects' | 'bytes'> | null, error = ''): string {
  if (error !== '') return `未能统计数量和大小：${error}`;
  if (measure === null) return '正在统计…';
  return `共 ${measure.objects} 个文件，${formatSize(measure.bytes)}`;
}

/** The note under the chosen way of deleting; with 0 days there is no trash to choose. */
export function deleteNote(keepDays: number, toTrash: boolean): string {
  if (keepDays <= 0) return '回收站保留天数为 0：删除即永久删除，无法恢复。';
  if (toTrash) return `保留 ${keepDays} 天后自动删除，在此之前可在回收站中恢复；回收站中的文件照常占用存储空间并计费。`;
  return '永久删除后无法恢复。';
}

/** Where the choice is kept: the page's local storage. */
export interface ChoiceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The choice of the dialog, remembered in the page's local storage ("0": 永久删除).
export const DELETE_TO_TRASH_KEY = 'tarnwick-delete-to-trash';

export function rememberedToTrash(storage: ChoiceStorage | undefined): boolean {
  return storage?.getItem(DELETE_TO_TRASH_KEY) !== '0';
}

export function rememberToTrash(storage: ChoiceStorage | undefined, toTrash: boolean): void {
  storage?.setItem(DELETE_TO_TRASH_KEY, toTrash ? '1' : '0');
}

/** The report of DeleteKeys and RemoveKeys: the common report, and where the objects went. */
export interface DeleteReport extends OpReport {
  /** Moved to the trash. */
  trashed: number;
  keepDays: number;
  /** Objects that cannot go to the trash and were left in place. */
  needPermanent: OpFailure[];
}

export function readDeleteReport(answer: unknown): DeleteReport {
  const a = (answer !== null && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  const needPermanent = Array.isArray(a.needPermanent)
    ? a.needPermanent.filter((f): f is OpFailure => f !== null && typeof f === 'object' && typeof (f as OpFailure).key === 'string')
    : [];
  return { ...asReport(answer), trashed: num(a.trashed), keepDays: num(a.keepDays), needPermanent };
}

/** The toast after a delete: what was removed, where it went, and what is still there. */
export function deleteDoneText(r: DeleteReport): string {
  let text = '已删除: ' + r.text;
  if (r.trashed > 0) text += `；已移入回收站，保留 ${r.keepDays} 天`;
  if (r.needPermanent.length > 0) text += `；${r.needPermanent.length} 个文件无法移入回收站，未删除`;
  return text;
}

/** Objects left in place are not a success, whatever else was done. */
export function deleteOutcome(r: DeleteReport): Outcome {
  const o = outcomeOf(r);
  return o === 'success' && r.needPermanent.length > 0 ? 'warning' : o;
}

/** The second confirmation, for what cannot go to the trash. */
export function permanentQuestion(left: readonly OpFailure[]) {
  return {
    title: '永久删除',
    text: `${left.length} 个文件无法移入回收站（归档存储未解冻，或名称过长），尚未删除。永久删除它们？删除后无法恢复。`,
    note: firstNames(left.map((f) => f.key)),
    choices: [
      { id: 'keep', label: '不删除' },
      { id: 'remove', label: '永久删除', tone: 'danger' as const },
    ],
  };
}
