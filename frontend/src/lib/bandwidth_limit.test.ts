import { describe, expect, it } from 'vitest';
import { limitEdit, limitShown } from './bandwidth_limit';

describe('bandwidth limit fields', () => {
  it.each([
    ['empty lifts the limit', '', 300, { send: 0 }],
    ['0 lifts the limit', ' 0 ', 300, { send: 0 }],
    ['a number', ' 512', 0, { send: 512 }],
    ['leading zeros are the number', '0064', 0, { send: 64 }],
    ['the same limit changes nothing', '512', 512, null],
    ['empty when there is none changes nothing', '  ', 0, null],
    ['the largest', '1048576', 0, { send: 1048576 }],
    ['too large', '1048577', 0, { refused: '上传限速应在 0 到 1048576 KiB/s 之间（0 为不限）' }],
    ['a fraction', '1.5', 0, { refused: '上传限速须为整数 KiB/s，留空或 0 为不限' }],
    ['negative', '-1', 0, { refused: '上传限速须为整数 KiB/s，留空或 0 为不限' }],
    ['a unit typed in', '100k', 0, { refused: '上传限速须为整数 KiB/s，留空或 0 为不限' }],
  ] as const)('%s', (_, typed, current, want) => {
    expect(limitEdit('上传限速', typed, current)).toEqual(want);
  });

  it('no limit shows as an empty field', () => {
    expect(limitShown(0)).toBe('');
    expect(limitShown(2048)).toBe('2048');
  });
});
