import { describe, expect, it } from 'vitest';
import { exportArea, mosaicCells, selectionRect, stampLineOffsets } from './capture';

describe('mosaicCells', () => {
  it('size 20 gives 4-pixel blocks anchored at the pointer, inside the circle', () => {
    const cells = mosaicCells(50, 50, 20, 200, 200);
    expect(new Set(cells.map((c) => c.block))).toEqual(new Set([4]));
    const xs = [...new Set(cells.map((c) => c.x))].sort((a, b) => a - b);
    expect(xs).toEqual([44, 48, 52, 56]); // x = 40 lies on the rim only at y = 50, which the grid skips
    for (const c of cells) expect(Math.hypot(c.x - 50, c.y - 50)).toBeLessThanOrEqual(10);
    // the corner of the square is outside the circle, the centre column is inside
    expect(cells.some((c) => c.x === 40 && c.y === 40)).toBe(false);
    expect(cells.some((c) => c.x === 52 && c.y === 40)).toBe(false);
    expect(cells.some((c) => c.x === 48 && c.y === 44)).toBe(true);
  });

  it.each([
    [5, 2],
    [14, 2],
    [15, 3],
    [20, 4],
    [100, 20],
  ])('size %d -> block %d', (size, block) => {
    expect(mosaicCells(200, 200, size, 400, 400)[0]!.block).toBe(block);
  });

  it('skips cells outside the capture', () => {
    const cells = mosaicCells(1, 1, 20, 5, 5);
    expect(cells.length).toBeGreaterThan(0);
    for (const c of cells) {
      expect(c.x).toBeGreaterThanOrEqual(0);
      expect(c.y).toBeGreaterThanOrEqual(0);
      expect(c.x).toBeLessThan(5);
      expect(c.y).toBeLessThan(5);
    }
  });

  it('fills at the floor of odd half-sizes', () => {
    const cells = mosaicCells(10, 10, 7, 100, 100); // r = 3.5, block 2
    expect(cells[0]).toEqual({ x: 8.5, y: 8.5, left: 8, top: 8, block: 2 });
  });
});

describe('selectionRect', () => {
  it.each([
    [10, 20, 30, 50, { x: 10, y: 20, w: 20, h: 30 }],
    [30, 50, 10, 20, { x: 10, y: 20, w: 20, h: 30 }],
    [30, 20, 10, 50, { x: 10, y: 20, w: 20, h: 30 }],
  ])('(%d,%d)-(%d,%d)', (px, py, x, y, want) => expect(selectionRect(px, py, x, y)).toEqual(want));
});

describe('exportArea', () => {
  it.each([
    ['no selection: the whole capture', null, { x: 0, y: 0, w: 800, h: 600 }],
    ['a selection', { x: 5, y: 6, w: 10, h: 20 }, { x: 5, y: 6, w: 10, h: 20 }],
    ['1 pixel wide', { x: 5, y: 6, w: 1, h: 20 }, null],
    ['1 pixel high', { x: 5, y: 6, w: 20, h: 1 }, null],
    ['2 x 2 is enough', { x: 0, y: 0, w: 2, h: 2 }, { x: 0, y: 0, w: 2, h: 2 }],
  ])('%s', (_n, sel, want) => expect(exportArea(sel, 800, 600)).toEqual(want));

  it('an empty capture cannot be exported', () => {
    expect(exportArea(null, 0, 0)).toBeNull();
  });
});

it('two-line text stamps are drawn 28.8 px apart at size 24', () => {
  expect(stampLineOffsets('one\ntwo', 24)).toEqual([
    { line: 'one', dy: 0 },
    { line: 'two', dy: 24 * 1.2 },
  ]);
});
