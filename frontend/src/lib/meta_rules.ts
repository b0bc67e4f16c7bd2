// Custom metadata (x-qn-meta-*) and the download headers, checked before a change is sent. The
// back end applies the same rules; tests/data/meta_rules_cases.json holds the cases both check.

export function metaNameProblem(name: string): string {
  if (name === '') return '请填写元数据名称';
  if (!/^[A-Za-z0-9_-]*$/.test(name)) return '元数据名称只能含字母、数字、- 和 _';
  if (name.length > 50) return '元数据名称不能超过 50 个字符';
  return '';
}

export function metaValueProblem(value: string): string {
  if (!/^[A-Za-z0-9 .+/\-;=,_]*$/.test(value)) return '元数据的值只能含字母、数字、空格和 . + / - ; = , _';
  if (value.length > 200) return '元数据的值不能超过 200 个字符';
  return '';
}

export function headerValueProblem(value: string): string {
  return /^[\x20-\x7e]*$/.test(value) ? '' : '只能含 ASCII 字母、数字、符号和空格';
}

export interface MetaRow {
  name: string;
  value: string;
}

/**
 * The metadata part of a change: entries added or changed with their values, entries removed
 * with '' (the service removes an entry given an empty value), whether the row was taken out or
 * its value emptied. Answers the first problem instead when a row is refused, a new row has no
 * value, or two rows share a name.
 */
export function metaDiff(before: Readonly<Record<string, string>>, rows: readonly MetaRow[]): { meta: Record<string, string>; problem: string } {
  const meta: Record<string, string> = {};
  const seen = new Set<string>();
  let total = 0;
  for (const r of rows) {
    const name = r.name.trim();
    if (name === '' && r.value === '') continue;
    const problem = metaNameProblem(name) || metaValueProblem(r.value);
    if (problem) return { meta: {}, problem: `${problem}：${name}` };
    if (r.value === '' && !Object.hasOwn(before, name)) return { meta: {}, problem: `请填写元数据的值：${name}` };
    if (seen.has(name)) return { meta: {}, problem: `元数据名称重复：${name}` };
    seen.add(name);
    if (r.value === '') {
      meta[name] = '';
      continue;
    }
    total += name.length + r.value.length;
    if (before[name] !== r.value) meta[name] = r.value;
  }
  if (total > 1024) return { meta: {}, problem: '元数据合计不能超过 1024 字节' };
  for (const name of Object.keys(before)) if (!seen.has(name)) meta[name] = '';
  return { meta, problem: '' };
}

/** A download header in the editor: the value typed, and whether 清除 is ticked. */
export interface HeaderEdit {
  typed: string;
  clear: boolean;
}

const HEADER_NAMES = { cacheControl: 'Cache-Control', contentDisposition: 'Content-Disposition' } as const;
export type HeaderPart = keyof typeof HEADER_NAMES;

/**
 * The headers' part of a change. The service does not report an object's headers, so a blank
 * field leaves a header as it is; 清除 removes it (sent with an empty value, as the service
 * removes a part given empty); a typed value replaces it.
 */
export function headerChanges(edits: Record<HeaderPart, HeaderEdit>): { change: Partial<Record<HeaderPart, string>>; problem: string } {
  const change: Partial<Record<HeaderPart, string>> = {};
  for (const part of Object.keys(HEADER_NAMES) as HeaderPart[]) {
    const { typed, clear } = edits[part];
    if (clear) {
      change[part] = '';
      continue;
    }
    const value = typed.trim();
    if (value === '') continue;
    const problem = headerValueProblem(value);
    if (problem) return { change: {}, problem: `${HEADER_NAMES[part]} ${problem}` };
    change[part] = value;
  }
  return { change, problem: '' };
}
