import { describe, expect, it } from 'vitest';
import { asReport, emptyReport, outcomeOf, queueAnswerOutcome, transferText, type OpFailure, type OpReport } from './op_report';

const report = (r: Partial<Omit<OpReport, 'failures'>> & { failures?: readonly OpFailure[] }): OpReport => ({
  ...emptyReport(),
  ...r,
  failures: [...(r.failures ?? [])],
});

describe('the outcome of an action', () => {
  it.each([
    ['everything done', { done: 3 }, 'success'],
    ['nothing to do (an empty folder)', {}, 'success'],
    ['some refused', { done: 2, refused: 1 }, 'warning'],
    ['all refused', { refused: 2 }, 'error'],
    ['stopped after some work', { done: 1000, stopped: '列举失败（503）' }, 'error'],
    ['stopped before any work', { stopped: '未登录' }, 'error'],
    ['pairs left unstarted', { done: 2, notReached: 1 }, 'error'],
  ] as const)('%s: %s', (_n, r, want) => {
    expect(outcomeOf(report(r))).toBe(want);
  });
});

describe('the answer text of a move or copy', () => {
  it.each([
    ['move', { done: 5 }, '成功移动数量:5'],
    ['copy', { done: 0 }, '成功复制数量:0'],
    ['move', { done: 3, refused: 2, failures: [{ key: 'a', error: 'file exists' }] }, '成功移动数量:3，失败数量:2，首个错误:file exists'],
    ['move', { done: 1000, stopped: '列举失败（503）' }, '成功移动数量:1000，未完成：列举失败（503），其余未处理'],
  ] as const)('%s %j', (kind, r, want) => {
    expect(transferText(kind, report(r))).toBe(want);
  });
});

describe('reading an answer', () => {
  it('a text or an empty answer is a stop with that text, never a success', () => {
    expect(outcomeOf(asReport('未登录'))).toBe('error');
    expect(asReport('未登录').stopped).toBe('未登录');
    expect(outcomeOf(asReport(null))).toBe('error');
  });

  it('members of the wrong type read as absent', () => {
    expect(asReport({ text: 'x', done: '3', failures: 'no', stopped: 1 })).toEqual({ ...emptyReport(), text: 'x' });
  });
});

describe('the outcome of a queueing answer that names what was not queued', () => {
  it.each([
    ['some uploads queued, one refused', '已加入上传队列 2 个文件；未能上传 a.txt: 不是完整路径', 'warning'],
    ['some downloads queued, a folder not listed', '已加入下载队列 5 个文件；d/: 列举失败（503）', 'warning'],
    ['nothing queued', '未能上传 /x/gone.txt: 不存在', 'error'],
    ['a call that failed outright', 'no account: sign in first', 'error'],
  ] as const)('%s', (_, answer, want) => {
    expect(queueAnswerOutcome(answer)).toBe(want);
  });
});
