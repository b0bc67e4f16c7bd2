import { describe, expect, it } from 'vitest';
import { batchMap, folderCollisions, freeName, intoItself, isTaken, pairsInto, samePlace, skipPairs } from './conflicts';

it.each([
  ['a.txt', 1, 'a (1).txt'],
  ['docs/a.txt', 2, 'docs/a (2).txt'],
  ['a.tar.gz', 1, 'a.tar (1).gz'],
  ['README', 1, 'README (1)'],
  ['x/.editorconfig', 1, 'x/.editorconfig (1)'],
  ['x/b/', 1, 'x/b (1)/'],
  ['v1.2/', 1, 'v1.2 (1)/'],
  ['dir.d/file', 3, 'dir.d/file (3)'],
])('free name %i of %j is %j', (key, n, want) => expect(freeName(key, n)).toBe(want));

describe('pairs into a folder and their batch map', () => {
  it.each([
    [['a/f.txt'], 'x/', { 'a/f.txt': 'x/f.txt' }],
    [['a/b/'], 'x/', { 'a/b/': 'x/b' }],
    [['a/f.txt'], '', { 'a/f.txt': 'f.txt' }],
    [['a/b/'], '', { 'a/b/': 'b' }],
    [['f.txt', 'a/b/', 'c/'], 'd/', { 'f.txt': 'd/f.txt', 'a/b/': 'd/b', 'c/': 'd/c' }],
  ])('%j into %j', (paths, prefix, want) => {
    expect(batchMap(pairsInto(paths, prefix))).toEqual(want);
  });

  it('folder targets keep their "/" in the pairs', () => {
    expect(pairsInto(['a/b/', 'a/f'], 'x/')).toEqual([
      { source: 'a/b/', target: 'x/b/' },
      { source: 'a/f', target: 'x/f' },
    ]);
  });
});

describe('a folder into itself', () => {
  it.each([
    ['into itself', 'a/', 'a/a/', true, true],
    ['into its sub-folder', 'a/', 'a/b/a/', true, true],
    ['deeper folder into its own child', 'a/b/', 'a/b/c/b/', true, true],
    ['into its parent (no move at all)', 'a/b/', 'a/b/', true, false],
    ['into a sibling whose name starts alike', 'a/', 'ab/a/', true, false],
    ['into itself in another bucket', 'a/', 'a/a/', false, false],
    ['a file', 'a/f', 'a/f/x', true, false],
  ])('%s', (_n, source, target, sameBucket, want) => {
    expect(intoItself({ source, target }, sameBucket)).toBe(want);
  });

  it.each([
    [{ source: 'a/f', target: 'a/f' }, true, true],
    [{ source: 'a/f', target: 'a/f' }, false, false],
    [{ source: 'a/', target: 'b/a/' }, true, false],
  ])('same place %j (same bucket %s): %s', (pair, same, want) => expect(samePlace(pair, same)).toBe(want));
});

describe('collisions', () => {
  const existing = new Set(['x/b/', 'x/b/one.txt', 'x/b/c/two.txt', 'x/f.txt']);

  it.each([
    ['x/f.txt', true],
    ['x/g.txt', false],
    ['x/b/', true],
    ['x/bb/', false],
    ['x/b (1)/', false],
  ])('%j taken: %s', (target, want) => expect(isTaken(target, existing)).toBe(want));

  it('a folder collides key by key, markers left out; skip keeps the free keys', () => {
    const pair = { source: 'a/b/', target: 'x/b/' };
    const sourceKeys = ['a/b/', 'a/b/one.txt', 'a/b/new.txt', 'a/b/c/', 'a/b/c/two.txt'];
    const collisions = folderCollisions(pair, sourceKeys, existing);
    expect(collisions).toEqual(['a/b/one.txt', 'a/b/c/two.txt']);
    expect(skipPairs(pair, sourceKeys, collisions)).toEqual([{ source: 'a/b/new.txt', target: 'x/b/new.txt' }]);
  });
});
