import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissToast, showToast, toastTone, type ToastState } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const fresh = (): ToastState => ({ msg: '', visible: false, opacity: 0 });

it('a success fades after 2 s and hides 300 ms later', () => {
  const t = fresh();
  showToast(t, '已复制');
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
  showToast(t, '已复制');
  vi.advanceTimersByTime(1000);
  showToast(t, '重命名成功');
  vi.advanceTimersByTime(1500);
  expect(t).toMatchObject({ msg: '重命名成功', visible: true, opacity: 1 });
  vi.advanceTimersByTime(800);
  expect(t.visible).toBe(false);
});

it('a failure stays until dismissed, even when an older success times out', () => {
  const t = fresh();
  showToast(t, '已复制');
  vi.advanceTimersByTime(500);
  showToast(t, 'bad token');
  vi.advanceTimersByTime(60_000);
  expect(t).toMatchObject({ msg: 'bad token', visible: true, opacity: 1, tone: 'error' });
  dismissToast(t);
  expect(t.visible).toBe(false);
});

describe('toastTone', () => {
  it.each([
    ['重命名成功', 'ok'],
    ['成功移动数量:12', 'ok'],
    ['成功复制数量:0', 'ok'],
    ['已删除: 3', 'ok'],
    ['保存成功', 'ok'],
    ['已加入上传队列', 'ok'],
    ['创建完成', 'ok'],
    ['创建失败已存在的目录', 'error'],
    ['保存失败: 401 bad token', 'error'],
    ['已删除: bridge gone', 'error'],
    ['no such bucket', 'error'],
    ['暂不支持该格式', 'error'],
    ['复制失败', 'error'],
  ])('%j is %s', (text, tone) => {
    expect(toastTone(text)).toBe(tone);
  });
});
