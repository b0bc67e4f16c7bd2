import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissToast, pushedToast, showToast, toneOf, type ToastState } from './toast';
import { emptyReport, outcomeOf, type OpReport } from './op_report';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const fresh = (): ToastState => ({ msg: '', visible: false, opacity: 0 });

it('a success fades after 2 s and hides 300 ms later', () => {
  const t = fresh();
  showToast(t, '已复制', 'ok');
  expect(t).toMatchObject({ msg: '已复制', visible: true, opacity: 1, tone: 'ok' });
  vi.advanceTimersByTime(1999);
  expect(t.opacity).toBe(1);
  vi.advanceTimersByTime(1);
  expect(t).toMatchObject({ visible: true, opacity: 0 });
  vi.advanceTimersByTime(300);
  expect(t.visible).toBe(false);
});

it('a second toast 1 s later keeps its full two seconds', () => {
  const t = fresh();
  showToast(t, '已复制', 'ok');
  vi.advanceTimersByTime(1000);
  showToast(t, '重命名成功', 'ok');
  vi.advanceTimersByTime(1500);
  expect(t).toMatchObject({ msg: '重命名成功', visible: true, opacity: 1 });
  vi.advanceTimersByTime(800);
  expect(t.visible).toBe(false);
});

it('a failure stays until dismissed, even when an older success times out', () => {
  const t = fresh();
  showToast(t, '已复制', 'ok');
  vi.advanceTimersByTime(500);
  showToast(t, 'bad token', 'error');
  vi.advanceTimersByTime(60_000);
  expect(t).toMatchObject({ msg: 'bad token', visible: true, opacity: 1, tone: 'error' });
  dismissToast(t);
  expect(t.visible).toBe(false);
});

describe('the tone of a toast comes from how its action ended', () => {
  const report = (r: Partial<OpReport>): OpReport => ({ ...emptyReport(), ...r });
  it.each([
    ['all done', report({ done: 3, text: '成功移动数量:3' }), 'ok'],
    ['some refused', report({ done: 2, refused: 1 }), 'warn'],
    ['all refused', report({ refused: 2 }), 'error'],
    ['stopped early', report({ done: 5, stopped: '列举失败（503）' }), 'error'],
    ['left unstarted', report({ done: 1, notReached: 4 }), 'error'],
  ] as const)('a structured result, %s: %s', (_n, r, tone) => {
    expect(toneOf(outcomeOf(r))).toBe(tone);
  });

  it.each([
    ['a push with its outcome', { text: '已加入上传队列', tone: 'ok' }, '已加入上传队列', 'ok'],
    ['a failed save', { text: '保存失败: bad token', tone: 'error' }, '保存失败: bad token', 'error'],
    ['a success whose words are not on any list', { text: '文件类型已修改', tone: 'ok' }, '文件类型已修改', 'ok'],
    ['a failure worded like a success', { text: '已加入下载队列', tone: 'error' }, '已加入下载队列', 'error'],
    ['a bare text states no outcome', '已加入下载队列', '已加入下载队列', 'warn'],
    ['an unknown tone', { text: 'x', tone: 'green' }, 'x', 'warn'],
    ['no text', { tone: 'ok' }, '', 'ok'],
    ['nothing readable', 42, '', 'warn'],
    ['null', null, '', 'warn'],
  ] as const)('a pushed toast, %s', (_n, payload, text, tone) => {
    expect(pushedToast(payload)).toEqual({ text, tone });
  });

  it('a warning stays until dismissed, like a failure', () => {
    const t = fresh();
    showToast(t, '成功移动数量:2，失败数量:1', 'warn');
    vi.advanceTimersByTime(60_000);
    expect(t).toMatchObject({ visible: true, opacity: 1, tone: 'warn' });
  });
});
