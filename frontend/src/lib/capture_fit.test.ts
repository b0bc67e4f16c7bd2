import { describe, expect, it } from 'vitest';
import { fitScale, toCapture } from './capture';

describe('fitScale', () => {
  it.each([
    ['a screen larger than the window', 1280, 800, 1024, 768, 0.8],
    ['taller than the window', 1000, 1000, 1024, 500, 0.5],
    ['exactly the window', 1280, 800, 1280, 800, 1],
    ['smaller than the window is not enlarged', 640, 480, 1024, 768, 1],
    ['a view not laid out yet', 1280, 800, 0, 0, 1],
  ])('%s', (_n, w, h, vw, vh, want) => expect(fitScale(w, h, vw, vh)).toBeCloseTo(want));
});

describe('toCapture', () => {
  const scale = fitScale(1280, 800, 1024, 768);
  it.each([
    ['the first pixel', 0, 0, 0, 0],
    ['the middle', 512, 320, 640, 400],
    ['a position between pixels rounds', 101, 1, 126, 1],
    ['the view\'s last pixel reaches the far edge', 1023, 639, 1280, 800],
    ['below the capture, inside the window', 500, 700, 625, 800],
    ['left of the view', -5, 10, 0, 13],
  ])('%s', (_n, cx, cy, x, y) => expect(toCapture(cx, cy, scale, 1280, 800)).toEqual({ x, y }));

  it('at full size the last pixel also reaches the edge, and nothing else moves', () => {
    expect(toCapture(1279, 799, 1, 1280, 800)).toEqual({ x: 1280, y: 800 });
    expect(toCapture(500, 300, 1, 1280, 800)).toEqual({ x: 500, y: 300 });
  });
});
