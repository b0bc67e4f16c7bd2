import { expect, it } from 'vitest';
import { firstShownCrumb } from './crumb_fit';

it.each([
  ['no folder crumbs', [], 100, 0],
  ['all fit', [30, 30, 30], 90, 0],
  ['one too wide hides the top one', [30, 30, 30], 89, 1],
  ['the ellipsis counts', [30, 30, 30], 75, 1],
  ['hides from the top down', [30, 30, 30, 30], 75, 2],
  ['a long last crumb hides all parents', [20, 20, 200], 150, 2],
  ['the last crumb stays even when it alone does not fit', [20, 300], 50, 1],
  ['a single crumb is never hidden', [500], 10, 0],
])('%s', (_what, widths, room, want) => expect(firstShownCrumb(widths, room, 15)).toBe(want));
