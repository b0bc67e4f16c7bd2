import { describe, expect, it } from 'vitest';
import { imagePosition, imageStep } from './image_steps';

const folder = ['p/a.png', 'p/notes.txt', 'p/b.JPG', 'p/c.zip', 'p/d.webp'];

describe('imageStep', () => {
  it.each([
    ['next skips other kinds', 'p/a.png', 1, 'p/b.JPG'],
    ['previous skips other kinds', 'p/d.webp', -1, 'p/b.JPG'],
    ['no next after the last', 'p/d.webp', 1, null],
    ['no previous before the first', 'p/a.png', -1, null],
    ['a key no longer listed', 'p/gone.png', 1, null],
    ['a text file is not among the images', 'p/notes.txt', 1, null],
  ])('%s', (_name, current, step, want) => expect(imageStep(folder, current, step)).toBe(want));

  it('one image alone has no neighbours', () => {
    expect([imageStep(['x.png'], 'x.png', 1), imageStep(['x.png'], 'x.png', -1)]).toEqual([null, null]);
  });
});

describe('imagePosition', () => {
  it.each([
    ['p/a.png', '1 / 3'],
    ['p/d.webp', '3 / 3'],
    ['p/notes.txt', ''],
  ])('%s', (current, want) => expect(imagePosition(folder, current)).toBe(want));
});
