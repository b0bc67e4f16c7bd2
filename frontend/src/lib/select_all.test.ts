import { expect, it } from 'vitest';
import { selectAllLabel } from './select_all';

it.each([
  [false, 40, true, '全选此文件夹'],
  [false, 1000, false, '全选此文件夹（包括尚未加载的项）'],
  [true, 3, false, '全选筛选出的 3 项'],
  [true, 0, true, '全选筛选出的 0 项'],
] as const)('filtering %s, %d shown, complete %s: %j', (filtering, shown, complete, want) => {
  expect(selectAllLabel(filtering, shown, complete)).toBe(want);
});
