import { describe, expect, it } from 'vitest';
import { collectDrop, type DropEntry } from './drop_items';

// A folder hands out its children in batches of `batch`, like Chromium's reader (100 at a time).
function folder(name: string, children: DropEntry[], batch = 2): DropEntry {
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader() {
      let at = 0;
      return {
        readEntries(ok) {
          const next = children.slice(at, at + batch);
          at += batch;
          setTimeout(() => ok(next));
        },
      };
    },
  };
}
function file(name: string, unreadable = false): DropEntry {
  return {
    name,
    isFile: true,
    isDirectory: false,
    file(ok, fail) {
      if (unreadable) fail(new Error('NotReadableError'));
      else ok(new File([name], name));
    },
  };
}

describe('collectDrop', () => {
  it('walks every batch of nested folders, keeps relative names and empty folders, and names what failed', async () => {
    const tree = folder('photos', [
      folder('2024', [file('a.jpg'), file('b.jpg'), file('c.jpg'), folder('empty', [])]),
      file('top.txt'),
      file('locked.bin', true),
    ]);
    const { plan, failed } = await collectDrop([tree, file('loose.txt')]);
    expect(plan.files.map((f) => f.name)).toEqual([
      'photos/2024/a.jpg',
      'photos/2024/b.jpg',
      'photos/2024/c.jpg',
      'photos/top.txt',
      'loose.txt',
    ]);
    expect(await plan.files[0]!.file.text()).toBe('a.jpg');
    expect(plan.emptyFolders).toEqual(['photos/2024/empty/']);
    expect(failed).toEqual(['photos/locked.bin']);
  });
});
