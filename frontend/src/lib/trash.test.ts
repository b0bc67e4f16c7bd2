import { describe, expect, it } from 'vitest';
import {
  appendTrashPage,
  dayOf,
  emptyText,
  keepDaysEdit,
  keepDaysRead,
  readEmptyAnswer,
  readRestoreAnswer,
  readTrashPage,
  restoreText,
  toneOfCounts,
  trashDays,
  type RestoreSummary,
  type TrashItem,
} from './trash';

// Local times, so the days read the same in every time zone.
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
const item = (key: string, removedAt: number, trashKey = `t/${key}@${removedAt}`): TrashItem => ({ trashKey, key, removedAt, size: 1, type: 0 });

describe('the trash listing', () => {
  it('groups by local day, latest day first, and by original key within a day', () => {
    const items = [
      item('docs/b.txt', at(2026, 12, 15, 9)),
      item('z.txt', at(2026, 12, 16, 0, 0)),
      item('docs/a.txt', at(2026, 12, 15, 23, 59)),
      item('a.txt', at(2026, 12, 16, 23, 59)),
      item('old.bin', at(2025, 1, 2)),
      // the same key removed twice in a day: both kept, the later first
      item('docs/a.txt', at(2026, 12, 15, 8)),
    ];
    expect(trashDays(items).map((d) => [d.day, d.items.map((i) => `${i.key}@${new Date(i.removedAt * 1000).getHours()}`)])).toEqual([
      ['2026-12-16', ['a.txt@23', 'z.txt@0']],
      ['2026-12-15', ['docs/a.txt@23', 'docs/a.txt@8', 'docs/b.txt@9']],
      ['2025-01-02', ['old.bin@12']],
    ]);
    expect(dayOf(at(2026, 3, 5, 0, 0))).toBe('2026-03-05');
  });

  it('reads a page, leaving out items it could not act on, and keeps an item met again once', () => {
    const page = readTrashPage({
      items: [
        { trashKey: 't/1', key: 'a.txt', removedAt: 100, size: 5, type: 1 },
        { trashKey: '', key: 'no-trash-key' },
        { key: 'missing-trash-key' },
        null,
        { trashKey: 't/2', key: 'b.txt', removedAt: 'soon', size: -1 },
      ],
      marker: 'next',
    });
    expect(page).toEqual({
      items: [
        { trashKey: 't/1', key: 'a.txt', removedAt: 100, size: 5, type: 1 },
        { trashKey: 't/2', key: 'b.txt', removedAt: 0, size: 0, type: 0 },
      ],
      marker: 'next',
    });
    expect(readTrashPage(null)).toEqual({ items: [], marker: '' });
    const again = appendTrashPage(page.items, { items: [item('b.txt', 0, 't/2'), item('c.txt', 0, 't/3')], marker: '' });
    expect(again.map((i) => i.trashKey)).toEqual(['t/1', 't/2', 't/3']);
  });
});

describe('restore and removal reports', () => {
  it('reads answers of any shape', () => {
    expect(readRestoreAnswer({ restored: 2, taken: [{ trashKey: 't/1', key: 'a' }, { key: 'no trash key' }], failures: [{ key: 'b', error: 'e' }] })).toEqual({
      restored: 2,
      taken: [{ trashKey: 't/1', key: 'a' }],
      failures: [{ key: 'b', error: 'e' }],
    });
    expect(readRestoreAnswer('未登录')).toEqual({ restored: 0, taken: [], failures: [] });
    expect(readEmptyAnswer({ removed: 3, failures: 'x' })).toEqual({ removed: 3, failures: [] });
  });

  it.each<[RestoreSummary, string, string]>([
    [{ restored: 3, left: 0, failures: [] }, '已恢复 3 个文件', 'ok'],
    [{ restored: 1, left: 2, failures: [] }, '已恢复 1 个文件；2 个因原位置已有同名文件未恢复，仍在回收站中', 'ok'],
    [{ restored: 1, left: 0, failures: [{ key: 'a.txt', error: 'no such file' }] }, '已恢复 1 个文件；失败 1 个，首个错误：a.txt：no such file', 'warn'],
    [{ restored: 0, left: 0, failures: [{ key: 'a.txt', error: '503' }] }, '已恢复 0 个文件；失败 1 个，首个错误：a.txt：503', 'error'],
  ])('restore %j', (s, text, tone) => {
    expect(restoreText(s)).toBe(text);
    expect(toneOfCounts(s.restored, s.failures.length)).toBe(tone);
  });

  it('removal says how many went and the first failure', () => {
    expect(emptyText({ removed: 4, failures: [] })).toBe('已从回收站彻底删除 4 个文件');
    expect(emptyText({ removed: 1, failures: [{ key: 'a', error: '503' }, { key: 'b', error: '503' }] })).toBe(
      '已从回收站彻底删除 1 个文件；失败 2 个，首个错误：a：503',
    );
  });
});

describe('回收站保留天数', () => {
  it.each([
    ['30', 7, { send: 30 }],
    ['  0 ', 30, { send: 0 }],
    ['3650', 30, { send: 3650 }],
    ['30', 30, null],
    ['3651', 30, { refused: '回收站保留天数应为 0 到 3650 之间的整数（0 表示删除时立即永久删除，不进回收站）' }],
    ['-1', 30, { refused: '回收站保留天数应为 0 到 3650 之间的整数（0 表示删除时立即永久删除，不进回收站）' }],
    ['1.5', 30, { refused: '回收站保留天数应为 0 到 3650 之间的整数（0 表示删除时立即永久删除，不进回收站）' }],
    // a cleared field is no number of days: it is not taken for 0, which would delete at once
    ['', 30, { refused: '回收站保留天数应为 0 到 3650 之间的整数（0 表示删除时立即永久删除，不进回收站）' }],
  ] as const)('%j typed over %i', (typed, current, want) => {
    expect(keepDaysEdit(typed, current)).toEqual(want);
  });

  it.each([
    [0, 0],
    [3650, 3650],
    [undefined, 30],
    [-1, 30],
    [4000, 30],
    ['7', 30],
  ])('the answered %j reads as %i', (v, want) => {
    expect(keepDaysRead(v)).toBe(want);
  });
});
