import type { InjectionKey } from 'vue';
import type { MenuId } from './lib/menus';
import { displayName, newNameKey, renameKey, transferMap } from './lib/keys';
import { previewKind } from './lib/file_kinds';
import { deleteQuestion } from './lib/delete_question';
import { errorText, type CallFn, type RootApi } from './root_state';

export interface BrowserDeps {
  root: RootApi;
  call: CallFn;
  confirm: (question: string) => boolean;
}

export const WHOLE_FOLDER_FAILED = '未能读取整个文件夹，操作未执行';

/** Every action of the file browser on the root view state. */
export function createBrowserActions({ root, call, confirm }: BrowserDeps) {
  const { state, popToast, openFolder, refreshFolder, loadWholeFolder } = root;

  // Text-answering operations report failures in their answer; a bridge failure reads the same way.
  const textOf = (op: string, ...args: unknown[]): Promise<string> =>
    call<string>(op, ...args).then(
      (t) => (t == null ? '' : String(t)),
      (e: unknown) => errorText(e),
    );

  // Rows being replaced by a listing under way take no ticks and no clicks.
  const rowsBusy = () => state.folder.loading;

  function toggleTick(key: string): void {
    if (rowsBusy()) return;
    state.selectedPaths = state.selectedPaths.includes(key)
      ? state.selectedPaths.filter((k) => k !== key)
      : [...state.selectedPaths, key];
  }

  /** Select-all means the whole folder: pages listed later are ticked as they arrive. */
  function changeSelectAll(ticked: boolean): void {
    if (rowsBusy()) return;
    state.selectAll = ticked;
    state.selectedPaths = ticked ? [...state.rlist, ...state.flist] : [];
  }

  function openDir(key: string): void {
    void openFolder(state.currentBucket, key);
  }

  /**
   * A click on a row. Later clicks of a double click (detail > 1) are dropped: the first one
   * already opened the row, and the rows under the pointer may have changed since.
   */
  function rowClick(key: string, detail = 1): void {
    if (rowsBusy() || detail > 1) return;
    if (key.endsWith('/') && state.rlist.includes(key)) openDir(key);
    else previewRequest(key);
  }

  function upRowClick(detail = 1): void {
    if (rowsBusy() || detail > 1) return;
    void root.goUp();
  }

  /**
   * The keys an action works on. With select-all the rest of the folder is listed first, so the
   * action covers every entry, also those of pages not shown yet; null when that failed.
   */
  async function actionKeys(): Promise<string[] | null> {
    if (state.selectAll && state.folder.marker !== '') {
      state.bottomMsg = '正在读取整个文件夹...';
      const whole = await loadWholeFolder();
      state.bottomMsg = '';
      if (!whole) {
        popToast(WHOLE_FOLDER_FAILED);
        return null;
      }
    }
    return [...state.selectedPaths];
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
    state.renameTarget = '';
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
    state.renameTarget = key;
    state.inputVal = displayName(key);
    state.modals.rename = true;
  }

  async function confirmRename(): Promise<void> {
    const old = state.renameTarget;
    if (old === '') return;
    const target = renameKey(old, state.inputVal);
    if (target === null) return;
    popToast(await textOf('Rename', state.currentBucket, old, state.currentBucket, target));
    closeNameDialogs();
    await refreshFolder();
  }

  async function deleteSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    const bucket = state.currentBucket;
    if (!confirm(deleteQuestion(keys))) return;
    popToast('已删除: ' + (await textOf('Delete', bucket, keys)));
    await refreshFolder();
  }

  async function shareSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    state.sharePaths = keys;
    state.modals.share = true;
  }

  async function downloadSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    const answer = await call('Download', state.currentBucket, keys).then(
      () => '',
      (e: unknown) => errorText(e),
    );
    if (answer !== '') popToast(answer, 'error');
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

  async function startTransfer(kind: 'move' | 'copy'): Promise<void> {
    const paths = await actionKeys();
    if (paths === null || paths.length === 0) return;
    const record = { bucket: state.currentBucket, paths };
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
    menu_share: shareSelected,
    menu_copy: () => startTransfer('copy'),
    menu_move: () => startTransfer('move'),
    menu_rename: openRename,
    menu_download: downloadSelected,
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
    rowClick,
    upRowClick,
    previewRequest,
    closeNameDialogs,
    confirmMkdir,
    confirmRename,
    runMenu,
  };
}

export type BrowserActions = ReturnType<typeof createBrowserActions>;

export const ACTIONS_KEY: InjectionKey<BrowserActions> = Symbol('browser-actions');
