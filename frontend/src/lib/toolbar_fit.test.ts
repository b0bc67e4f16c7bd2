import { expect, it } from 'vitest';
import { overflowCount } from './toolbar_fit';

it.each([
  ['all fit', 10, 380, 0],
  ['no buttons', 0, 0, 0],
  ['one short: two go, one slot is for 更多', 10, 379, 2],
  ['half the room', 10, 190, 6],
  ['room for 更多 only', 10, 40, 10],
  ['no room at all', 10, 0, 10],
  ['a few buttons in a small room', 3, 100, 2],
])('%s', (_what, count, room, want) => expect(overflowCount(count, room, 38)).toBe(want));
