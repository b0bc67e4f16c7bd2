import type { InjectionKey } from 'vue';
import type { MenuId } from './lib/menus';
import { displayName, newNameKey, renameKey, transferMap } from './lib/keys';
import { previewKind } from './lib/file_kinds';
import { errorText, type CallFn, type RootApi } from './root_state';

export interface BrowserDeps {
  root: RootApi;
  call: CallFn;
  confirm: (question: string) => boolean;
}

export const DELETE_QUESTION = '此操作不可逆，确认删除选定的目标？';

/** Every action of the file browser on the root view state. */
export function createBrowserActions({ root, call, confirm }: BrowserDeps) {
  const { state, popToast, openFolder, refreshFolder } = root;

  // Text-answering operations report failures in their answer; a bridge failure reads the same way.
  const textOf = (op: string, ...args: unknown[]): Promise<string> =>
    call<string>(op, ...args).then(
      (t) => (t == null ? '' : String(t)),
      (e: unknown) => errorText(e),
    );

  function toggleTick(key: string): void {
    state.selectedPaths = state.selectedPaths.includes(key)
      ? state.selectedPaths.filter((k) => k !== key)
      : [...state.selectedPaths, key];
  }

  function changeSelectAll(ticked: boolean): void {
    state.selectAll = ticked;
    state.selectedPaths = ticked ? [...state.rlist, ...state.flist] : [];
  }

  function openDir(key: string): void {
    void openFolder(state.currentBucket, key);
  }

  function previewRequest(key: string): void {
    if (previewKind(key) === null) {
      popToast('暂不支持该格式');
      return;
    }
    state.previewPath = key;
    state.modals.preview = true;
  }

  function closeNameDialogs(): void {
    state.modals.mkdir = false;
    state.modals.rename = false;
    state.inputVal = '';
  }

  async function confirmMkdir(): Promise<void> {
    const key = newNameKey(state.currentPrefix, state.inputVal);
    if (key === null) return;
    popToast(await textOf('CreateFolder', state.currentBucket, key));
    closeNameDialogs();
    await refreshFolder();
  }

  function openRename(): void {
    const key = state.selectedPaths[0];
    if (state.selectedPaths.length !== 1 || key === undefined) return;
    state.inputVal = displayName(key);
    state.modals.rename = true;
  }

  async function confirmRename(): Promise<void> {
    const old = state.selectedPaths[0];
    if (old === undefined) return;
    const target = renameKey(old, state.inputVal);
    if (target === null) return;
    popToast(await textOf('Rename', state.currentBucket, old, state.currentBucket, target));
    closeNameDialogs();
    await refreshFolder();
  }

  async function deleteSelected(): Promise<void> {
    if (!confirm(DELETE_QUESTION)) return;
    popToast('已删除: ' + (await textOf('Delete', state.currentBucket, [...state.selectedPaths])));
    await refreshFolder();
  }

  async function transferHere(kind: 'move' | 'copy'): Promise<void> {
    const pending = kind === 'move' ? state.moveSelect : state.copySelect;
    const record = pending[0];
    if (record === undefined) return;
    const map = transferMap(record.paths, state.currentPrefix);
    const op = kind === 'move' ? 'BatchMove' : 'BatchCopy';
    const answer = await textOf(op, record.bucket, state.currentBucket, map);
    popToast(answer);
    if (kind === 'move') state.moveSelect = [];
    else state.copySelect = [];
    state.selectedPaths = [];
    await refreshFolder();
  }

  function startTransfer(kind: 'move' | 'copy'): void {
    const record = { bucket: state.currentBucket, paths: [...state.selectedPaths] };
    if (kind === 'move') {
      state.moveSelect = [record];
      state.activeMenus = ['menu_move_this', 'menu_cancel'];
    } else {
      state.copySelect = [record];
      state.activeMenus = ['menu_copy_this', 'menu_cancel_copy'];
    }
  }

  function cancelTransfer(kind: 'move' | 'copy'): void {
    if (kind === 'move') state.moveSelect = [];
    else state.copySelect = [];
    state.selectedPaths = [];
  }

  const menuActions: Record<MenuId, () => unknown> = {
    menu_copy_this: () => transferHere('copy'),
    menu_cancel_copy: () => cancelTransfer('copy'),
    menu_move_this: () => transferHere('move'),
    menu_cancel: () => cancelTransfer('move'),
    menu_share: () => (state.modals.share = true),
    menu_copy: () => startTransfer('copy'),
    menu_move: () => startTransfer('move'),
    menu_rename: openRename,
    menu_download: () => textOf('Download', state.currentBucket, [...state.selectedPaths]),
    menu_upload: () =>
      call('Upload', state.currentBucket, state.currentPrefix).catch((e: unknown) => {
        state.bottomMsg = errorText(e);
      }),
    menu_mkdir: () => (state.modals.mkdir = true),
    menu_screen: () => (state.modals.screen = true),
    menu_delete: deleteSelected,
  };

  async function runMenu(id: MenuId): Promise<void> {
    await menuActions[id]();
  }

  return {
    toggleTick,
    changeSelectAll,
    openDir,
    previewRequest,
    closeNameDialogs,
    confirmMkdir,
    confirmRename,
    runMenu,
  };
}

export type BrowserActions = ReturnType<typeof createBrowserActions>;

export const ACTIONS_KEY: InjectionKey<BrowserActions> = Symbol('browser-actions');
