import { describe, expect, it } from 'vitest';
import { unrestoredPairs } from './restore_pairs';

describe('the files a move or copy queues after their restore', () => {
  const sent = [
    { source: 'cold/', target: 'warm/cold/', overwrite: false },
    { source: 'cold/deep/', target: 'other/', overwrite: true },
    { source: 'one.bin', target: 'dst/one.bin', overwrite: true },
    { source: 'one.bin.bak', target: 'dst/x', overwrite: false },
  ];
  it.each([
    ['a single file keeps its own target and overwrite', 'one.bin', { source: 'one.bin', target: 'dst/one.bin', overwrite: true }],
    ['a file in a folder goes below the folder\'s target', 'cold/a/b.bin', { source: 'cold/a/b.bin', target: 'warm/cold/a/b.bin', overwrite: false }],
    ['the deepest folder pair decides', 'cold/deep/c', { source: 'cold/deep/c', target: 'other/c', overwrite: true }],
  ])('%s', (_name, key, want) => {
    expect(unrestoredPairs({ failures: [{ key, error: 'archive unrestored' }] }, sent)).toEqual([want]);
  });

  it('leaves out other refusals, keys no pair covers, folders and repeats', () => {
    const failures = [
      { key: 'one.bin', error: 'no such file or directory' },
      { key: 'elsewhere/x', error: 'archive unrestored' },
      { key: 'one.bin.b', error: 'archive unrestored' }, // a name beginning like a file is not in it
      { key: 'cold/', error: 'archive unrestored' },
      { key: 'cold/x', error: '移动失败: archive unrestored' },
      { key: 'cold/x', error: 'archive unrestored' },
    ];
    expect(unrestoredPairs({ failures }, sent)).toEqual([{ source: 'cold/x', target: 'warm/cold/x', overwrite: false }]);
  });

  it('takes every key the report names as unrestored, beyond the refusals it lists', () => {
    const unrestored = Array.from({ length: 250 }, (_, i) => `cold/f${i}`);
    const failures = unrestored.slice(0, 100).map((key) => ({ key, error: 'archive unrestored' }));
    const pairs = unrestoredPairs({ failures, unrestored }, sent);
    expect(pairs.map((p) => p.source)).toEqual(unrestored);
    expect(pairs[249]).toEqual({ source: 'cold/f249', target: 'warm/cold/f249', overwrite: false });
  });
});
