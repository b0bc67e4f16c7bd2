// Pure steps of a conflict-safe rename, move or copy: destination keys, folders into
// themselves, free names for "keep both", and which keys of a folder collide.

export type ConflictChoice = 'overwrite' | 'skip' | 'keepBoth';

/** One source key and its full destination key; folders end in "/" on both sides. */
export interface TransferPair {
  source: string;
  target: string;
}

/**
 * The n-th free name of a key: "name (n).ext" for a file (the extension after the last dot of the
 * last segment, a leading dot does not count), "name (n)/" for a folder.
 */
export function freeName(key: string, n: number): string {
  const folder = key.endsWith('/');
  const body = folder ? key.slice(0, -1) : key;
  const slash = body.lastIndexOf('/');
  const dir = body.slice(0, slash + 1);
  const name = body.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  const [stem, ext] = !folder && dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  return `${dir}${stem} (${n})${ext}${folder ? '/' : ''}`;
}

/** Pairs of "move here" / "copy here": each key keeps its name in the folder `prefix`. */
export function pairsInto(paths: readonly string[], prefix: string): TransferPair[] {
  return paths.map((source) => {
    const segs = source.split('/').filter((s) => s !== '');
    const name = segs[segs.length - 1] ?? '';
    return { source, target: prefix + name + (source.endsWith('/') ? '/' : '') };
  });
}

/** The map that BatchMove and BatchCopy take: folder targets without their final "/". */
export function batchMap(pairs: readonly TransferPair[]): Record<string, string> {
  const map: Record<string, string> = {};
  for (const p of pairs) map[p.source] = p.source.endsWith('/') ? p.target.slice(0, -1) : p.target;
  return map;
}

/** True when a folder would land inside itself or one of its own sub-folders of the same bucket. */
export function intoItself(pair: TransferPair, sameBucket: boolean): boolean {
  return sameBucket && pair.source.endsWith('/') && pair.target !== pair.source && pair.target.startsWith(pair.source);
}

/** True when a pair leaves the key where it is. */
export function samePlace(pair: TransferPair, sameBucket: boolean): boolean {
  return sameBucket && pair.source === pair.target;
}

/** Whether a destination is taken: a file key exists, or a folder holds any key. */
export function isTaken(target: string, existing: ReadonlySet<string> | readonly string[]): boolean {
  const keys = existing instanceof Set ? existing : new Set(existing as readonly string[]);
  if (!target.endsWith('/')) return keys.has(target);
  for (const k of keys) if (k.startsWith(target)) return true;
  return false;
}

/**
 * Source keys of a folder pair whose destination keys already exist. Folder markers do not
 * count: an empty marker over an empty marker loses nothing.
 */
export function folderCollisions(pair: TransferPair, sourceKeys: readonly string[], existing: ReadonlySet<string>): string[] {
  return sourceKeys.filter(
    (k) => k.startsWith(pair.source) && !k.endsWith('/') && existing.has(pair.target + k.slice(pair.source.length)),
  );
}

/**
 * "Skip" for a folder: one pair per key of the folder whose destination is free. Markers stay
 * out: a marker key ends in "/", which the batch operations would take for a whole folder.
 */
export function skipPairs(pair: TransferPair, sourceKeys: readonly string[], collisions: readonly string[]): TransferPair[] {
  const skip = new Set(collisions);
  return sourceKeys
    .filter((k) => k.startsWith(pair.source) && !k.endsWith('/') && !skip.has(k))
    .map((k) => ({ source: k, target: pair.target + k.slice(pair.source.length) }));
}
