// Deletes and the trash of the mock page, answered in the back end's forms: a delete moves what
// it removes into the bucket's trash (or removes it when the trash is kept 0 days), archived
// objects not restored stay and are named, a restore never replaces an object that holds the key.
import { freeName } from '../lib/conflicts';

interface Trashed {
  trashKey: string;
  key: string;
  removedAt: number;
  size: number;
  type: number;
}

export interface MockStore {
  objects: Record<string, Set<string>>;
  /** "bucket/key" of archived objects not restored. */
  archived: Set<string>;
  sizeOf: (key: string) => number;
  keepDays: () => number;
}

const PAGE = 50;
// longer keys do not fit under the trash's prefix within the service's limit
const MAX_TRASHABLE_KEY = 900;

const pad = (n: number) => String(n).padStart(2, '0');
function dayStamp(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
}

export function trashOps({ objects, archived, sizeOf, keepDays }: MockStore): Record<string, (...args: any[]) => unknown> {
  const trash: Record<string, Trashed[]> = {};
  let serial = 0;
  const trashOf = (b: string) => (trash[b] ??= []);
  const typeOf = (b: string, key: string) => (archived.has(`${b}/${key}`) ? 2 : 0);

  function putInTrash(b: string, key: string, removedAt: number): void {
    const trashKey = `.tarnwick-trash/${dayStamp(removedAt)}/${(++serial).toString(36).padStart(6, 'q')}/${key}`;
    trashOf(b).push({ trashKey, key, removedAt, size: sizeOf(key), type: typeOf(b, key) });
  }

  // a folder key stands for every key under it, its marker too
  const expand = (b: string, keys: string[]) =>
    [...new Set(keys.flatMap((k) => (k.endsWith('/') ? [...(objects[b] ?? [])].filter((o) => o.startsWith(k)) : objects[b]?.has(k) ? [k] : [])))];

  function remove(b: string, keys: string[], permanent: boolean) {
    const days = keepDays();
    const toTrash = !permanent && days > 0;
    const now = Math.floor(Date.now() / 1000);
    let done = 0;
    let trashed = 0;
    const needPermanent: { key: string; error: string }[] = [];
    for (const key of expand(b, keys)) {
      if (toTrash && typeOf(b, key) === 2) {
        needPermanent.push({ key, error: '归档存储未解冻，无法移入回收站' });
        continue;
      }
      if (toTrash && key.length > MAX_TRASHABLE_KEY) {
        needPermanent.push({ key, error: '名称过长，无法移入回收站' });
        continue;
      }
      if (toTrash) {
        putInTrash(b, key, now);
        trashed++;
      }
      objects[b]!.delete(key);
      archived.delete(`${b}/${key}`);
      done++;
    }
    return { text: String(done), done, refused: 0, failures: [], conflicts: [], stopped: '', notReached: 0, trashed, keepDays: days, needPermanent };
  }

  // something to look at in the demo: files removed on earlier days, one of them written again since
  const now = Math.floor(Date.now() / 1000);
  for (const [key, daysAgo] of [
    ['holiday/IMG_0001.jpg', 1],
    ['holiday/IMG_0002.jpg', 1],
    ['docs/old-report.pdf', 3],
    ['drafts/plan.md', 3],
    ['docs/readme.txt', 5],
  ] as const) {
    putInTrash('photos', key, now - daysAgo * 86400 - 3600 * (key.length % 7));
  }

  return {
    DeleteKeys: (b: string, keys: string[]) => remove(b, keys, false),
    RemoveKeys: (b: string, keys: string[], permanent: boolean) => remove(b, keys, permanent === true),
    MeasurePaths: (b: string, keys: string[]) => {
      const all = expand(b, keys);
      const byType = [0, 0, 0, 0, 0, 0];
      for (const k of all) byType[typeOf(b, k)]!++;
      return { objects: all.length, bytes: all.reduce((n, k) => n + sizeOf(k), 0), byType, restoring: 0, restored: 0 };
    },
    TrashList: (b: string, marker: string) => {
      const from = marker === '' ? 0 : Number(marker);
      const items = trashOf(b).slice(from, from + PAGE);
      return { items: items.map((i) => ({ ...i })), marker: from + PAGE < trashOf(b).length ? String(from + PAGE) : '' };
    },
    TrashRestore: (b: string, trashKeys: string[], onTaken: string) => {
      if (!['ask', 'keepBoth', 'skip'].includes(onTaken)) throw new Error('onTaken 应为 ask、keepBoth 或 skip');
      let restored = 0;
      const taken: { trashKey: string; key: string }[] = [];
      const failures: { key: string; error: string }[] = [];
      for (const trashKey of trashKeys) {
        const at = trashOf(b).findIndex((i) => i.trashKey === trashKey);
        if (at < 0) {
          failures.push({ key: trashKey, error: '回收站中没有这个文件' });
          continue;
        }
        const item = trashOf(b)[at]!;
        let key = item.key;
        if (objects[b]!.has(key)) {
          if (onTaken === 'ask') taken.push({ trashKey, key });
          if (onTaken !== 'keepBoth') continue;
          for (let n = 1; objects[b]!.has(key); n++) key = freeName(item.key, n);
        }
        objects[b]!.add(key);
        if (item.type === 2) archived.add(`${b}/${key}`);
        trashOf(b).splice(at, 1);
        restored++;
      }
      return { restored, taken, failures };
    },
    TrashEmpty: (b: string, trashKeys: string[]) => {
      if (trashKeys.length === 0) {
        const removed = trashOf(b).length;
        trash[b] = [];
        return { removed, failures: [] };
      }
      let removed = 0;
      const failures: { key: string; error: string }[] = [];
      for (const trashKey of trashKeys) {
        const at = trashOf(b).findIndex((i) => i.trashKey === trashKey);
        if (at < 0) failures.push({ key: trashKey, error: '回收站中没有这个文件' });
        else {
          trashOf(b).splice(at, 1);
          removed++;
        }
      }
      return { removed, failures };
    },
  };
}
