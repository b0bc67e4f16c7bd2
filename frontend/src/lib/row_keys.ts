// Keyboard shortcuts and the right-click menu of the file list.
import type { MenuId } from './menus';

export type Shortcut = 'delete' | 'rename' | 'open' | 'up' | 'selectAll' | 'clear';

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/** The list's shortcut for a key press; null for anything else (typing stays typing). */
export function shortcutOf(e: KeyPress): Shortcut | null {
  const mod = e.ctrlKey === true || e.metaKey === true;
  if (e.altKey === true) return null;
  if (mod) return !e.shiftKey && e.key.toLowerCase() === 'a' ? 'selectAll' : null;
  if (e.shiftKey === true) return null;
  switch (e.key) {
    case 'Delete':
      return 'delete';
    case 'F2':
      return 'rename';
    case 'Enter':
      return 'open';
    case 'Backspace':
      return 'up';
    case 'Escape':
      return 'clear';
    default:
      return null;
  }
}

// The toolbar's actions on ticked rows, in the order the menu lists them.
const ROW_ACTIONS: MenuId[] = [
  'menu_download',
  'menu_share',
  'menu_rename',
  'menu_move',
  'menu_copy',
  'menu_details',
  'menu_storage',
  'menu_sync_folder',
  'menu_delete',
];

/**
 * The menu entries: those of the row actions that the toolbar offers now; a single folder row
 * also offers to sync that folder, wherever syncing is offered.
 */
export function contextItems(active: readonly MenuId[], selected: readonly string[] = [], folders: readonly string[] = []): MenuId[] {
  const oneFolder = selected.length === 1 && folders.includes(selected[0]!);
  return ROW_ACTIONS.filter((id) => (id === 'menu_sync_folder' ? oneFolder && active.includes('menu_sync') : active.includes(id)));
}

/** The ticks a right-click leaves: a ticked row keeps the whole selection, any other row is ticked alone. */
export function contextSelection(selected: readonly string[], key: string): string[] {
  return selected.includes(key) ? [...selected] : [key];
}
