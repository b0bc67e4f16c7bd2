// Key arithmetic of the file browser. Keys are flat texts; a key ending in "/" is a folder.

function segments(key: string): string[] {
  return key.split('/').filter((s) => s !== '');
}

/** Name shown for a row: a folder's segment before the final "/", a file's last segment. */
export function displayName(key: string): string {
  const parts = key.split('/');
  return key.endsWith('/') ? parts[parts.length - 2] ?? '' : parts[parts.length - 1] ?? '';
}

export interface Crumb {
  label: string;
  prefix: string;
}

/** Crumbs after the bucket's own one: each opens the prefix up to and including its segment. */
export function breadcrumbs(prefix: string): Crumb[] {
  const segs = segments(prefix);
  return segs.map((label, k) => ({ label, prefix: segs.slice(0, k + 1).join('/') + '/' }));
}

/** The prefix one level above `prefix` ("" for the root). */
export function parentPrefix(prefix: string): string {
  const segs = segments(prefix);
  return segs.length >= 2 ? segs.slice(0, -1).join('/') + '/' : '';
}

export type NewKind = 'folder' | 'file';

/** Key made by the new-name dialog for the kind the user chose, or null when the trimmed name is empty. */
export function newNameKey(prefix: string, input: string, kind: NewKind = 'folder'): string | null {
  const name = input.trim();
  if (name === '') return null;
  return prefix + name + (kind === 'folder' ? '/' : '');
}

/** Target key of a rename, or null when the trimmed name is empty. */
export function renameKey(oldKey: string, input: string): string | null {
  const name = input.trim();
  if (name === '') return null;
  const parent = segments(oldKey).slice(0, -1).join('/');
  return (parent ? parent + '/' : '') + name + (oldKey.endsWith('/') ? '/' : '');
}
