import { describe, expect, it } from 'vitest';
import { nextLookText, offersRestore, restoreEndText, restoreLabel, taskRestoreEnd, type RestoreWait } from './restore_wait';
import { statusLabel, taskActions } from './transfer';

const wait = (over: Partial<RestoreWait>): RestoreWait => ({
  days: 1, asked: false, attempt: 0, nextLook: 0, askedAt: 0, lastFailure: '', ...over,
});

describe('downloads that wait for a restore', () => {
  it('offers "解冻后继续" only for a download, move or copy stopped on an unrestored archive', () => {
    const cases: [{ type: string; status: string; errMsg: string }, boolean][] = [
      [{ type: 'download', status: 'error', errMsg: 'archive unrestored' }, true],
      [{ type: 'download', status: 'error', errMsg: '下载失败: archive unrestored' }, true],
      [{ type: 'download', status: 'error', errMsg: 'no such file or directory' }, false],
      [{ type: 'upload', status: 'error', errMsg: 'archive unrestored' }, false],
      [{ type: 'download', status: 'restoring', errMsg: '' }, false],
      [{ type: 'download', status: 'paused', errMsg: 'archive unrestored' }, false],
      [{ type: 'move', status: 'error', errMsg: '移动失败: archive unrestored' }, true],
      [{ type: 'copy', status: 'error', errMsg: '复制失败: archive unrestored' }, true],
      [{ type: 'copy', status: 'error', errMsg: '复制失败: 目标位置已有同名文件 a' }, false],
    ];
    for (const [task, want] of cases) expect(offersRestore(task), JSON.stringify(task)).toBe(want);
  });

  it('says where the wait stands, and why a look failed', () => {
    expect(restoreLabel(wait({ asked: true }))).toBe('等待解冻 (解冻中)');
    expect(restoreLabel(wait({ asked: false }))).toBe('等待解冻 (申请解冻)');
    expect(restoreLabel(undefined)).toBe('等待解冻 (申请解冻)');
    expect(restoreLabel(wait({ asked: true, lastFailure: 'connection reset' }))).toBe('等待解冻 (解冻中)，上次查看未成功: connection reset');
    expect(statusLabel({ status: 'restoring', errMsg: '', restore: wait({ asked: true }) })).toBe('等待解冻 (解冻中)');
    const at = new Date(2026, 11, 16, 14, 5, 9).getTime() / 1000;
    expect(nextLookText(wait({ nextLook: at }))).toBe('下次查看 14:05:09');
    expect(nextLookText(wait({ nextLook: 0 }))).toBe('');
  });

  it('a waiting download can be cancelled, not paused or resumed', () => {
    expect(taskActions({ status: 'restoring', type: 'download' })).toEqual(['cancel']);
  });
});

describe('the estimated end of a restore tarnwick asked for', () => {
  const at = (h: number, m: number, day = 16) => new Date(2026, 11, day, h, m, 0).getTime() / 1000;
  const now = new Date(2026, 11, 16, 14, 1, 0).getTime();
  it('adds the documented longest time of the class: 5 minutes for archive, 12 hours for deep archive', () => {
    const cases: [number | undefined, number | undefined, string][] = [
      [at(14, 0), 2, '预计 14:05 解冻完成'],
      [at(14, 0), 3, '预计 12月17日 02:00 解冻完成'], // the next day says which
      [at(9, 30), 3, '预计 21:30 解冻完成'],
      [at(23, 58, 15), 2, '预计 00:03 解冻完成'], // asked yesterday, ends today
      [at(14, 0), 0, ''], // not an archived class
      [at(14, 0), 4, ''], // archive IR is read without a restore
      [at(14, 0), undefined, ''], // the class not yet looked at
      [0, 2, ''], // not asked
      [undefined, 3, ''],
    ];
    for (const [askedAt, type, want] of cases) expect(restoreEndText(askedAt, type, now), `${askedAt} ${type}`).toBe(want);
  });

  it('shows on a waiting row only once that wait asked', () => {
    const asked = wait({ asked: true, askedAt: at(14, 0), objectType: 2 });
    expect(taskRestoreEnd({ status: 'restoring', restore: asked }, now)).toBe('预计 14:05 解冻完成');
    // found restoring already: someone else asked, so no estimate
    expect(taskRestoreEnd({ status: 'restoring', restore: wait({ asked: false, objectType: 2 }) }, now)).toBe('');
    // the wait is over: the download runs
    expect(taskRestoreEnd({ status: 'running', restore: asked }, now)).toBe('');
    expect(taskRestoreEnd({ status: 'restoring', restore: undefined }, now)).toBe('');
  });
});
