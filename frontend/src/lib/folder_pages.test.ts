import { describe, expect, it } from 'vitest';
import { appendPage, countText, newKeys, nextMarker, type ListedFile } from './folder_pages';

const file = (key: string): ListedFile => ({ key, size: 1, putTime: 1, mimeType: 'text/plain', type: 0, hash: 'h' });
const empty = { dirs: [], files: [] };

describe('appendPage', () => {
  it.each([
    ['null answer', empty, 'a/', null, empty],
    ['empty answer', empty, '', {}, empty],
    ['the folder marker is dropped', empty, 'a/', { dirs: ['a/b/'], files: [file('a/'), file('a/f.txt')] }, { dirs: ['a/b/'], files: ['a/f.txt'] }],
    ['a key ending in "/" other than the marker stays', empty, 'a/', { files: [file('a/f.txt'), file('a/g/')] }, { dirs: [], files: ['a/f.txt', 'a/g/'] }],
    [
      'a second page appends in order, a repeated sub-folder once',
      { dirs: ['a/b/'], files: ['a/f1'] },
      'a/',
      { dirs: ['a/b/', 'a/c/'], files: [file('a/f2'), file('a/f1')] },
      { dirs: ['a/b/', 'a/c/'], files: ['a/f1', 'a/f2'] },
    ],
  ])('%s', (_n, rows, prefix, page, want) => {
    expect(appendPage(rows, prefix, page)).toEqual(want);
  });

  it('1500 keys over two pages are listed whole', () => {
    const keys = Array.from({ length: 1500 }, (_, i) => `many/${String(i).padStart(4, '0')}.txt`);
    const first = appendPage(empty, 'many/', { files: [file('many/'), ...keys.slice(0, 999).map(file)], marker: 'm' });
    const both = appendPage(first, 'many/', { files: keys.slice(999).map(file), marker: '' });
    expect(both.files).toEqual(keys);
    expect(newKeys(first, both)).toEqual(keys.slice(999));
  });
});

it.each([
  [{ marker: 'abc' }, 'abc'],
  [{ marker: '' }, ''],
  [{}, ''],
  [null, ''],
])('next marker of %j is %j', (page, want) => expect(nextMarker(page)).toBe(want));

it.each([
  [1000, false, '已加载 1000 项，还有更多'],
  [1500, true, '共 1500 项'],
])('count %i (complete %s) reads %j', (n, complete, want) => expect(countText(n, complete)).toBe(want));
