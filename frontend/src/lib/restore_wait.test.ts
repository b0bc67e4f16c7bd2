import { describe, expect, it } from 'vitest';
import { nextLookText, offersRestore, restoreLabel, type RestoreWait } from './restore_wait';
import { statusLabel, taskActions } from './transfer';

const wait = (over: Partial<RestoreWait>): RestoreWait => ({
  days: 1, asked: false, attempt: 0, nextLook: 0, askedAt: 0, lastFailure: '', ...over,
});

describe('downloads that wait for a restore', () => {
  it('offers "解冻后继续" only for a download stopped on an unrestored archive', () => {
    const cases: [{ type: string; status: string; errMsg: string }, boolean][] = [
      [{ type: 'download', status: 'error', errMsg: 'archive unrestored' }, true],
      [{ type: 'download', status: 'error', errMsg: '下载失败: archive unrestored' }, true],
      [{ type: 'download', status: 'error', errMsg: 'no such file or directory' }, false],
      [{ type: 'upload', status: 'error', errMsg: 'archive unrestored' }, false],
      [{ type: 'download', status: 'restoring', errMsg: '' }, false],
      [{ type: 'download', status: 'paused', errMsg: 'archive unrestored' }, false],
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
