import type { CallFn, KeyStorage } from '../root_state';

export type Answer = unknown | ((...args: unknown[]) => unknown);

/** A stand-in for the back end: answers by operation name and records every call. */
export function fakeCall(answers: Record<string, Answer> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const call = (async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    const a = answers[op];
    return typeof a === 'function' ? await (a as (...x: unknown[]) => unknown)(...args) : a;
  }) as CallFn;
  const ops = () => calls.map((c) => c[0]);
  return { call, calls, ops, answers };
}

export function memoryStorage(init: Record<string, string> = {}): KeyStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(init));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A `ListPage` answer for folders given as `prefix -> entries` (sub-folders end in "/"), split
 * into pages of `pageSize` entries; the marker is the index of the next entry.
 */
export function listPages(folders: Record<string, string[]>, pageSize = 1000) {
  return (_bucket: unknown, prefix: unknown, marker: unknown) => {
    const entries = folders[String(prefix)] ?? [];
    const from = marker === '' ? 0 : Number(marker);
    const slice = entries.slice(from, from + pageSize);
    const next = from + pageSize < entries.length ? String(from + pageSize) : '';
    return {
      dirs: slice.filter((k) => k.endsWith('/') && k !== prefix),
      files: slice
        .filter((k) => !k.endsWith('/') || k === prefix)
        .map((key) => ({ key, size: 1, putTime: 1, mimeType: 'text/plain', type: 0, hash: 'h' })),
      marker: next,
    };
  };
}
