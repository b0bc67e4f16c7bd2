import { describe, expect, it } from 'vitest';
import { entranceDelay, rowWindow, type WindowInput } from './row_window';

const base: WindowInput = { count: 10000, scrollTop: 0, viewport: 400, rowHeight: 40, overscan: 5 };

describe('row window', () => {
  it.each([
    ['top of a long list', {}, { first: 0, end: 15 }],
    ['scrolled into the middle', { scrollTop: 200000 }, { first: 4995, end: 5015 }],
    ['offset inside a row', { scrollTop: 200039 }, { first: 4995, end: 5016 }],
    ['at the very end', { scrollTop: 10000 * 40 - 400 }, { first: 9985, end: 10000 }],
    ['scrolled past the end after rows went away', { count: 30, scrollTop: 200000 }, { first: 15, end: 30 }],
    ['fewer rows than fit', { count: 3 }, { first: 0, end: 3 }],
    ['empty list', { count: 0, scrollTop: 500 }, { first: 0, end: 0 }],
    ['no overscan', { overscan: 0, scrollTop: 400 }, { first: 10, end: 20 }],
    ['taller view after a resize', { viewport: 1200, scrollTop: 400 }, { first: 5, end: 45 }],
    ['view not laid out yet still draws a row', { viewport: 0, overscan: 0 }, { first: 0, end: 1 }],
    ['negative scroll (elastic overscroll)', { scrollTop: -120 }, { first: 0, end: 15 }],
    ['zero row height is taken as 1 px', { rowHeight: 0, count: 50, viewport: 10, overscan: 0 }, { first: 0, end: 10 }],
  ])('%s', (_, change, want) => {
    const input = { ...base, ...change };
    const got = rowWindow(input);
    expect({ first: got.first, end: got.end }).toEqual(want);
    // The stand-ins and the rows drawn always add up to the whole list's height.
    const h = input.rowHeight > 0 ? input.rowHeight : 1;
    expect(got.before + (got.end - got.first) * h + got.after).toBe(input.count * h);
  });

  it('covers the whole view at any offset', () => {
    for (let top = 0; top <= 10000 * 40 - 400; top += 997) {
      const { first, end } = rowWindow({ ...base, scrollTop: top, overscan: 0 });
      expect(first * 40).toBeLessThanOrEqual(top);
      expect(end * 40).toBeGreaterThanOrEqual(top + 400);
    }
  });
});

it.each([
  [0, true, 0],
  [1, true, 0.02],
  [15, true, 0.3],
  [16, true, null],
  [5000, true, null],
  [0, false, null],
])('row %i (animating %s) enters after %s s', (index, animate, want) => {
  expect(entranceDelay(index, animate)).toBe(want);
});
