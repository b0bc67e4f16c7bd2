import { expect, it } from 'vitest';
import { contextItems, contextSelection, shortcutOf, type KeyPress } from './row_keys';
import { computeMenus } from './menus';

it.each<[KeyPress, string | null]>([
  [{ key: 'Delete' }, 'delete'],
  [{ key: 'F2' }, 'rename'],
  [{ key: 'Enter' }, 'open'],
  [{ key: 'Backspace' }, 'up'],
  [{ key: 'Escape' }, 'clear'],
  [{ key: 'a', ctrlKey: true }, 'selectAll'],
  [{ key: 'A', ctrlKey: true }, 'selectAll'],
  [{ key: 'a', metaKey: true }, 'selectAll'],
  [{ key: 'a' }, null],
  [{ key: 'a', ctrlKey: true, shiftKey: true }, null],
  [{ key: 'Delete', shiftKey: true }, null],
  [{ key: 'Backspace', altKey: true }, null],
  [{ key: 'c', ctrlKey: true }, null],
])('%j is %s', (press, want) => expect(shortcutOf(press)).toBe(want));

it.each([
  ['one file', ['d/f.txt'], ['menu_download', 'menu_share', 'menu_rename', 'menu_move', 'menu_copy', 'menu_details', 'menu_storage', 'menu_delete']],
  // a folder row alone also syncs that folder
  ['one folder', ['d/'], ['menu_download', 'menu_rename', 'menu_move', 'menu_copy', 'menu_storage', 'menu_sync_folder', 'menu_delete']],
  ['two folders', ['d/', 'e/'], ['menu_download', 'menu_move', 'menu_copy', 'menu_storage', 'menu_delete']],
  ['a key ending in "/" that is not a listed folder', ['m/'], ['menu_download', 'menu_share', 'menu_rename', 'menu_move', 'menu_copy', 'menu_details', 'menu_storage', 'menu_delete']],
  ['two files', ['d/f.txt', 'g.txt'], ['menu_download', 'menu_share', 'menu_move', 'menu_copy', 'menu_storage', 'menu_delete']],
  ['a folder and a file', ['d/', 'g.txt'], ['menu_download', 'menu_move', 'menu_copy', 'menu_storage', 'menu_delete']],
])('the menu of %s', (_n, ticked, want) => {
  const folders = ['d/', 'e/'];
  expect(contextItems(computeMenus([], [], ticked, folders), ticked, folders)).toEqual(want);
});

it('while a move waits the menu offers nothing', () => {
  expect(contextItems(computeMenus([{ bucket: 'b', paths: ['x'] }], [], ['d/'], ['d/']), ['d/'], ['d/'])).toEqual([]);
});

it.each([
  [[], 'a', ['a']],
  [['b'], 'a', ['a']],
  [['b', 'a'], 'a', ['b', 'a']],
])('right-click with %j ticked on %s ticks %j', (selected, key, want) => {
  expect(contextSelection(selected, key)).toEqual(want);
});
