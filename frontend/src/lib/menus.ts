export type MenuId =
  | 'menu_copy_this'
  | 'menu_cancel_copy'
  | 'menu_move_this'
  | 'menu_cancel'
  | 'menu_share'
  | 'menu_copy'
  | 'menu_move'
  | 'menu_rename'
  | 'menu_download'
  | 'menu_upload'
  | 'menu_mkdir'
  | 'menu_screen'
  | 'menu_delete'
  | 'menu_details'
  | 'menu_storage'
  | 'menu_sync'
  | 'menu_sync_folder';

export interface PendingTransfer {
  bucket: string;
  paths: string[];
}

export const BROWSE_MENUS: MenuId[] = ['menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync'];
const PENDING_EXTRAS: MenuId[] = ['menu_upload', 'menu_mkdir'];

export function computeMenus(
  moveSelect: readonly PendingTransfer[],
  copySelect: readonly PendingTransfer[],
  selectedPaths: readonly string[],
  rlist: readonly string[],
): MenuId[] {
  // The destination folder may still have to be made (or filled) while a move or copy waits.
  if (moveSelect.length > 0) return ['menu_move_this', 'menu_cancel', ...PENDING_EXTRAS];
  if (copySelect.length > 0) return ['menu_copy_this', 'menu_cancel_copy', ...PENDING_EXTRAS];
  if (selectedPaths.length === 0) return [...BROWSE_MENUS];
  const anyFolder = selectedPaths.some((k) => rlist.includes(k));
  if (selectedPaths.length === 1) {
    return anyFolder
      ? ['menu_copy', 'menu_move', 'menu_rename', 'menu_delete', 'menu_download', 'menu_storage', ...BROWSE_MENUS]
      : ['menu_share', 'menu_copy', 'menu_move', 'menu_rename', 'menu_delete', 'menu_download', 'menu_details', 'menu_storage', ...BROWSE_MENUS];
  }
  return anyFolder
    ? ['menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...BROWSE_MENUS]
    : ['menu_share', 'menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...BROWSE_MENUS];
}
