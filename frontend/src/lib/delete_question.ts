import { displayName } from './keys';

const NAMES_SHOWN = 5;

/** The delete confirmation: how many files and folders will go, and the first of their names. */
export function deleteQuestion(keys: readonly string[]): string {
  const folders = keys.filter((k) => k.endsWith('/')).length;
  const files = keys.length - folders;
  const parts: string[] = [];
  if (files > 0) parts.push(`${files} 个文件`);
  if (folders > 0) parts.push(`${folders} 个文件夹（含其中全部内容）`);
  const names = keys.slice(0, NAMES_SHOWN).map((k) => displayName(k) + (k.endsWith('/') ? '/' : ''));
  const more = keys.length > NAMES_SHOWN ? ` 等 ${keys.length} 项` : '';
  return `删除 ${parts.join('和 ')}？\n${names.join('、')}${more}\n此操作不可逆。`;
}
