import { describe, expect, it } from 'vitest';
import { formatSize } from './format_size';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024 KB'], // two decimals are fixed after the unit is chosen
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [1024 ** 4, '1 TB'],
    [1024 ** 5, '1024 TB'],
    [3 * 1024 ** 6, '3145728 TB'],
  ])('%s bytes -> %s', (n, want) => {
    expect(formatSize(n)).toBe(want);
  });
});
