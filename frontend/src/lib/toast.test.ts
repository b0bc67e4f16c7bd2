import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { showToast, type ToastState } from './toast';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('fades after 2 s and hides 300 ms later', () => {
  const t: ToastState = { msg: '', visible: false, opacity: 0 };
  showToast(t, 'hi');
  expect(t).toEqual({ msg: 'hi', visible: true, opacity: 1 });
  vi.advanceTimersByTime(1999);
  expect(t.opacity).toBe(1);
  vi.advanceTimersByTime(1);
  expect(t).toEqual({ msg: 'hi', visible: true, opacity: 0 });
  vi.advanceTimersByTime(300);
  expect(t.visible).toBe(false);
});

it('a second toast 1 s later fades when the first one’s timer fires', () => {
  const t: ToastState = { msg: '', visible: false, opacity: 0 };
  showToast(t, 'one');
  vi.advanceTimersByTime(1000);
  showToast(t, 'two');
  vi.advanceTimersByTime(1000);
  expect(t).toMatchObject({ msg: 'two', opacity: 0 });
  vi.advanceTimersByTime(300);
  expect(t.visible).toBe(false);
});
