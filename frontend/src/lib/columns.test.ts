import { describe, expect, it } from 'vitest';
import { filterKeys, formatTime, nextSort, parseSort, shortenMiddle, sortRows, type SortChoice } from './columns';
import type { ListedFile } from './folder_pages';

const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi, 37).getTime() * 1e4;

it.each([
  [at(2026, 12, 15, 14, 3), '2026-12-15 14:03'],
  [at(2027, 1, 2, 0, 0), '2027-01-02 00:00'],
  [0, '—'],
  [undefined, '—'],
  [Number.NaN, '—'],
])('time %s reads %s', (t, want) => expect(formatTime(t)).toBe(want));

it.each([
  ['short.txt', 20, 'short.txt'],
  ['exactly-ten', 11, 'exactly-ten'],
  ['a-very-long-report-name-2026.pdf', 15, 'a-very-…026.pdf'],
  ['一二三四五六七八九十.txt', 9, '一二三四….txt'],
  ['😀😀😀😀😀😀x', 5, '😀😀…😀x'],
])('%s shortened to %i is %s', (name, max, want) => {
  const got = shortenMiddle(name, max);
  expect(got).toBe(want);
  expect(Array.from(got).length).toBe(Math.min(max, Array.from(name).length));
});

describe('sort choice', () => {
  it.each([
    [null, { by: 'none', desc: false }],
    ['garbage', { by: 'none', desc: false }],
    ['{"by":"size","desc":true}', { by: 'size', desc: true }],
    ['{"by":"colour"}', { by: 'none', desc: false }],
    ['{"by":"time"}', { by: 'time', desc: false }],
  ])('%s is read as %j', (raw, want) => expect(parseSort(raw)).toEqual(want));

  it.each<[SortChoice, SortChoice['by'], SortChoice]>([
    [{ by: 'none', desc: false }, 'name', { by: 'name', desc: false }],
    [{ by: 'name', desc: false }, 'name', { by: 'name', desc: true }],
    [{ by: 'name', desc: true }, 'name', { by: 'name', desc: false }],
    [{ by: 'name', desc: true }, 'size', { by: 'size', desc: false }],
  ])('from %j a click on %s gives %j', (cur, by, want) => expect(nextSort(cur, by)).toEqual(want));
});

describe('sortRows', () => {
  const f = (key: string, size: number, putTime: number, type = 0): ListedFile => ({ key, size, putTime, mimeType: '', type, hash: '' });
  const details = Object.fromEntries(
    [f('p/b.txt', 30, 2, 2), f('p/A.txt', 10, 3, 1), f('p/file10.txt', 20, 1, 5), f('p/file9.txt', 20, 5)].map((x) => [x.key, x]),
  );
  const dirs = ['p/zeta/', 'p/Alpha/', 'p/beta/'];
  const files = ['p/b.txt', 'p/file10.txt', 'p/A.txt', 'p/file9.txt', 'p/unknown.bin'];
  it.each<[string, SortChoice, string[], string[]]>([
    ['listing order', { by: 'none', desc: false }, dirs, files],
    [
      'name, any case, numbers by value',
      { by: 'name', desc: false },
      ['p/Alpha/', 'p/beta/', 'p/zeta/'],
      ['p/A.txt', 'p/b.txt', 'p/file9.txt', 'p/file10.txt', 'p/unknown.bin'],
    ],
    [
      'name descending turns folders round too',
      { by: 'name', desc: true },
      ['p/zeta/', 'p/beta/', 'p/Alpha/'],
      ['p/unknown.bin', 'p/file10.txt', 'p/file9.txt', 'p/b.txt', 'p/A.txt'],
    ],
    [
      'size: missing details count as 0, ties by name',
      { by: 'size', desc: false },
      ['p/Alpha/', 'p/beta/', 'p/zeta/'],
      ['p/unknown.bin', 'p/A.txt', 'p/file9.txt', 'p/file10.txt', 'p/b.txt'],
    ],
    [
      'size descending keeps folders by name, first',
      { by: 'size', desc: true },
      ['p/Alpha/', 'p/beta/', 'p/zeta/'],
      ['p/b.txt', 'p/file10.txt', 'p/file9.txt', 'p/A.txt', 'p/unknown.bin'],
    ],
    [
      'time descending: newest first',
      { by: 'time', desc: true },
      ['p/Alpha/', 'p/beta/', 'p/zeta/'],
      ['p/file9.txt', 'p/A.txt', 'p/b.txt', 'p/file10.txt', 'p/unknown.bin'],
    ],
    [
      'class: by its number, unknown first, ties by name',
      { by: 'class', desc: false },
      ['p/Alpha/', 'p/beta/', 'p/zeta/'],
      ['p/unknown.bin', 'p/file9.txt', 'p/A.txt', 'p/b.txt', 'p/file10.txt'],
    ],
  ])('%s', (_n, choice, wantDirs, wantFiles) => {
    expect(sortRows(dirs, files, details, choice)).toEqual({ dirs: wantDirs, files: wantFiles });
    expect(files[0]).toBe('p/b.txt'); // the listing's own arrays stay as they were
  });
});

it.each([
  ['', ['d/Report/', 'd/report.txt', 'd/x.png', 'd/sub/report/']],
  ['  ', ['d/Report/', 'd/report.txt', 'd/x.png', 'd/sub/report/']],
  ['REP', ['d/Report/', 'd/report.txt', 'd/sub/report/']],
  ['.png', ['d/x.png']],
  ['d/', []], // the folder part of a key is not its name
  ['zzz', []],
])('filter %j', (text, want) => {
  expect(filterKeys(['d/Report/', 'd/report.txt', 'd/x.png', 'd/sub/report/'], text)).toEqual(want);
});

it('a class filter keeps files of that class only, with the name rule; folders have no class', () => {
  const details: Record<string, ListedFile> = {
    'd/a.txt': { key: 'd/a.txt', size: 1, putTime: 1, mimeType: '', type: 1, hash: '' },
    'd/b.txt': { key: 'd/b.txt', size: 1, putTime: 1, mimeType: '', type: 0, hash: '' },
    'd/ab.txt': { key: 'd/ab.txt', size: 1, putTime: 1, mimeType: '', type: 1, hash: '' },
  };
  const keys = ['d/a/', 'd/a.txt', 'd/b.txt', 'd/ab.txt'];
  expect(filterKeys(keys, '', 1, details)).toEqual(['d/a.txt', 'd/ab.txt']);
  expect(filterKeys(keys, 'b', 1, details)).toEqual(['d/ab.txt']);
  expect(filterKeys(keys, '', null, details)).toEqual(keys);
  expect(parseSort('{"by":"class","desc":true}')).toEqual({ by: 'class', desc: true });
});
