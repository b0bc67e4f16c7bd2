import { describe, expect, it } from 'vitest';
import { formatPutTime, formatSizeDetail, isMediaType, mediaTypeProblem, storageClassLabel } from './details';
import casesText from './media_type_cases.json?raw';

describe('formatPutTime', () => {
  // local wall-clock times, whatever the machine's zone
  const at = (...p: [number, number, number, number, number, number]) => new Date(...p).getTime() * 10000 + 1234;
  it.each([
    ['to the minute', at(2026, 11, 15, 14, 3, 59), '2026-12-15 14:03'],
    ['midnight', at(2027, 0, 1, 0, 0, 0), '2027-01-01 00:00'],
    ['single digits padded', at(2026, 0, 2, 9, 5, 0), '2026-01-02 09:05'],
    ['no time', 0, '—'],
  ])('%s', (_name, putTime, want) => expect(formatPutTime(putTime)).toBe(want));
});

describe('formatSizeDetail', () => {
  it.each([
    [0, '0 字节'],
    [1023, '1,023 字节'],
    [1536, '1,536 字节 (1.5 KB)'],
    [5 * 1024 ** 3, '5,368,709,120 字节 (5 GB)'],
  ])('%d', (size, want) => expect(formatSizeDetail(size)).toBe(want));
});

describe('storageClassLabel', () => {
  it.each([
    [0, '标准存储'],
    [1, '低频存储'],
    [2, '归档存储'],
    [3, '深度归档存储'],
    [4, '归档直读存储'],
    [5, '智能分层存储'],
    [6, '未知 (6)'],
    [9, '未知 (9)'],
  ])('%d', (type, want) => expect(storageClassLabel(type)).toBe(want));
});

describe('which file types are refused, and why (the table the back end checks too)', () => {
  const { cases } = JSON.parse(casesText) as { cases: [string, string][] };
  it.each(cases)('%j: %j', (text, reason) => {
    expect(mediaTypeProblem(text)).toBe(reason);
    expect(isMediaType(text)).toBe(reason === '');
  });
});
