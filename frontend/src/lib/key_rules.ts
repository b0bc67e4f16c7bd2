// Names being made, checked as the back end checks them (objects/key_rules), so a refused name
// is answered in the dialog before any call; the same table of cases tests both.

export const MAX_KEY_BYTES = 750;

// C0 controls, DEL and the C1 controls.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** Why `key` must not be made; "" when it may. A folder key ends in exactly one "/". */
export function keyProblem(key: string): string {
  const body = key.endsWith('/') ? key.slice(0, -1) : key;
  if (/^ *$/.test(body)) return '名称不能为空';
  if (CONTROL.test(key)) return '名称中不能有控制字符（如换行、制表符）';
  if (key.startsWith('/')) return '名称不能以 / 开头';
  if (body.includes('//') || body.endsWith('/')) return '名称中不能有连续的 /';
  if (body.split('/').some((s) => s === '.' || s === '..')) return '名称中的任何一级都不能是 . 或 ..';
  const bytes = new TextEncoder().encode(key).length;
  if (bytes > MAX_KEY_BYTES) return `名称过长：完整路径最多 ${MAX_KEY_BYTES} 字节，现为 ${bytes} 字节`;
  return '';
}

/**
 * Why a name typed into the new-name or rename dialog cannot become `key`; "" when it can.
 * The typed name is judged first, so the reason is about what was typed, not about the folder
 * it goes into; then the whole key (its length).
 */
export function typedNameProblem(typed: string, key: string): string {
  const name = typed.trim();
  if (name === '') return '名称不能为空';
  if (name.endsWith('/') && name.replace(/\/+$/, '') !== '') return '名称不能以 / 结尾';
  return keyProblem(name) || keyProblem(key);
}
