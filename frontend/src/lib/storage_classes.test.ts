import { describe, expect, it } from 'vitest';
import {
  changeTypeQuestion,
  classMatches,
  formatStageDate,
  parseDays,
  restoreProgress,
  restorePollDelay,
  restoreQuestion,
  restoreStateLabel,
  stageDate,
  stagePreview,
} from './storage_classes';

// 100 ns units of a wall-clock time in China Standard Time (UTC+8).
const cst = (y: number, mo: number, d: number, h: number) => (Date.UTC(y, mo - 1, d, h) - 8 * 3600e3) * 1e4;

describe('restore state of a class', () => {
  it.each([
    [2, 0, '冻结'],
    [3, undefined, '冻结'],
    [2, 1, '解冻中'],
    [3, 2, '已解冻'],
    [0, 2, ''],
    [4, 0, ''],
    [5, 1, ''],
  ])('type %d, restoreStatus %s: %j', (type, status, want) => expect(restoreStateLabel(type, status)).toBe(want));
});

describe('stage dates count from the upload, to the next midnight in China', () => {
  it.each([
    // the documented example: uploaded 01-01 10:00 with 3 days, gone on 01-05
    ['documented example', cst(2035, 1, 1, 10), 3, '2035-01-05'],
    ['uploaded just before midnight', cst(2035, 1, 1, 23), 1, '2035-01-03'],
    ['uploaded at 00:30 (previous day in UTC)', cst(2035, 3, 1, 0) + 30 * 60 * 1e7, 1, '2035-03-03'],
    ['over a month end', cst(2035, 1, 30, 12), 2, '2035-02-02'],
  ])('%s', (_n, putTime, days, want) => expect(formatStageDate(stageDate(putTime, days))).toBe(want));

  it('previews 0, -1, a date ahead and a date already past', () => {
    const put = cst(2035, 1, 1, 10);
    const now = Date.UTC(2035, 0, 3);
    expect(stagePreview(put, 0, now)).toEqual({ text: '不变', past: false });
    expect(stagePreview(put, 0, now, true)).toEqual({ text: '取消', past: false });
    expect(stagePreview(put, -1, now)).toEqual({ text: '取消', past: false });
    expect(stagePreview(put, 3, now)).toEqual({ text: '2035-01-05', past: false });
    expect(stagePreview(put, 1, now)).toEqual({ text: '2035-01-03（已过，服务下次处理时即执行）', past: true });
  });
});

describe('parseDays', () => {
  it.each([
    ['3', 1, 7, 3],
    [' 7 ', 1, 7, 7],
    ['8', 1, 7, null],
    ['0', 1, 7, null],
    ['-1', -1, 36500, -1],
    ['1.5', 0, 10, null],
    ['', 0, 10, null],
    ['3天', 0, 10, null],
  ])('%j in %d..%d', (text, min, max, want) => expect(parseDays(text, min, max)).toBe(want));
});

describe('confirmations', () => {
  const m = { objects: 5, bytes: 3 * 1024 * 1024, byType: [2, 1, 1, 1, 0, 0] };
  it('a class change names the count, the size and the class', () => {
    expect(changeTypeQuestion(m, 1)).toContain('将 5 个文件（共 3 MB）的存储类型改为“低频存储”');
    expect(changeTypeQuestion({ objects: 0, bytes: 0, byType: [] }, 1)).toBe('');
  });
  it('a restore counts only archived objects and says the rest are left', () => {
    expect(restoreQuestion(m, 3)).toBe('为 2 个归档文件申请解冻，解冻后保留 3 天？其余 3 个不是归档存储，不会处理。');
    expect(restoreQuestion({ ...m, byType: [5, 0, 0, 0, 0, 0] }, 3)).toBe('');
    // one restoring: asked for the other only, and the one under way is named
    expect(restoreQuestion({ ...m, restoring: 1 }, 1)).toBe(
      '为 1 个归档文件申请解冻，解冻后保留 1 天？1 个正在解冻或已解冻，不再申请。其余 3 个不是归档存储，不会处理。',
    );
    expect(restoreQuestion({ ...m, restoring: 1, restored: 1 }, 1)).toBe('');
    expect(restoreProgress({ ...m, restoring: 1, restored: 1 })).toBe('1 个解冻中，1 个已解冻');
    expect(restoreProgress(m)).toBe('');
  });
  it('a restore under way is looked at again with a growing pause', () => {
    expect([0, 1, 2, 3, 4, 10].map(restorePollDelay)).toEqual([5, 10, 20, 40, 60, 60]);
  });
  it('the class filter keeps one class or all', () => {
    expect(classMatches(1, null)).toBe(true);
    expect(classMatches(1, 1)).toBe(true);
    expect(classMatches(undefined, 1)).toBe(false);
  });
});
