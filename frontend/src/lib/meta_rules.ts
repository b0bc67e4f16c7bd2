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
 * with '' (the service removes an entry given an empty value). Answers the first problem instead
 * when a row is refused or two rows share a name.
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
    if (r.value === '') return { meta: {}, problem: `请填写元数据的值：${name}` };
    if (seen.has(name)) return { meta: {}, problem: `元数据名称重复：${name}` };
    seen.add(name);
    total += name.length + r.value.length;
    if (before[name] !== r.value) meta[name] = r.value;
  }
  if (total > 1024) return { meta: {}, problem: '元数据合计不能超过 1024 字节' };
  for (const name of Object.keys(before)) if (!seen.has(name)) meta[name] = '';
  return { meta, problem: '' };
}
