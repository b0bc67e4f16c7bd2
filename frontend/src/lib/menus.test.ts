import { describe, expect, it } from 'vitest';
import { computeMenus, type PendingTransfer } from './menus';

const browse = ['menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync'];
const rlist = ['a/', 'b/'];
const pending: PendingTransfer[] = [{ bucket: 'x', paths: ['a/'] }];

describe('computeMenus', () => {
  it.each([
    ['nothing ticked', [], browse],
    ['one folder', ['a/'], ['menu_copy', 'menu_move', 'menu_rename', 'menu_delete', 'menu_download', 'menu_storage', ...browse]],
    [
      'one file',
      ['f.txt'],
      ['menu_share', 'menu_copy', 'menu_move', 'menu_rename', 'menu_delete', 'menu_download', 'menu_details', 'menu_storage', ...browse],
    ],
    ['a folder and a file', ['f.txt', 'a/'], ['menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...browse]],
    ['two folders', ['a/', 'b/'], ['menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...browse]],
    [
      'two files',
      ['f.txt', 'g.txt'],
      ['menu_share', 'menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...browse],
    ],
  ])('%s', (_name, ticked, want) => {
    expect(computeMenus([], [], ticked, rlist)).toEqual(want);
  });

  it('a key ending in "/" that is not a listed folder counts as a file', () => {
    expect(computeMenus([], [], ['marker/'], rlist)).toContain('menu_share');
  });

  it('a pending move or copy shows its two buttons, upload and new folder, whatever is ticked', () => {
    expect(computeMenus(pending, [], ['f.txt', 'a/'], rlist)).toEqual(['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir']);
    expect(computeMenus([], pending, ['f.txt'], rlist)).toEqual(['menu_copy_this', 'menu_cancel_copy', 'menu_upload', 'menu_mkdir']);
    expect(computeMenus(pending, pending, [], rlist)).toEqual(['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir']);
  });
});
