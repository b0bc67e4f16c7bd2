import { reactive, watch, type InjectionKey } from 'vue';
import { BROWSE_MENUS, computeMenus, type MenuId, type PendingTransfer } from './lib/menus';
import { listingRows, parentPrefix, type Listing } from './lib/keys';
import { showToast, type ToastState } from './lib/toast';
import { uploadFinished, type Task } from './lib/transfer';

export interface BucketObj {
  name: string;
  private: number;
}

export type CallFn = <T = unknown>(op: string, ...args: unknown[]) => Promise<T>;

export interface KeyStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface RootState {
  ak: string;
  sk: string;
  authMsg: string;
  buckets: BucketObj[];
  currentBucket: string;
  currentPrefix: string;
  selectedPaths: string[];
  flist: string[];
  rlist: string[];
  moveSelect: PendingTransfer[];
  copySelect: PendingTransfer[];
  selectAll: boolean;
  bottomMsg: string;
  inputVal: string;
  previewPath: string;
  currentView: 'files' | 'transfers';
  toast: ToastState;
  modals: { auth: boolean; mkdir: boolean; rename: boolean; share: boolean; preview: boolean; screen: boolean };
  activeMenus: MenuId[];
}

export interface RootDeps {
  call: CallFn;
  storage: KeyStorage;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

export const AK_KEY = 'qiniu-ak';
export const OLD_SK_KEY = 'qiniu-sk';

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The root view state and the routines that all views of the page share. */
export function createRoot(deps: RootDeps) {
  const { call, storage } = deps;
  const state = reactive<RootState>({
    ak: '',
    sk: '',
    authMsg: '',
    buckets: [],
    currentBucket: '',
    currentPrefix: '',
    selectedPaths: [],
    flist: [],
    rlist: [],
    moveSelect: [],
    copySelect: [],
    selectAll: false,
    bottomMsg: '',
    inputVal: '',
    previewPath: '',
    currentView: 'files',
    toast: { msg: '', visible: false, opacity: 0 },
    modals: { auth: false, mkdir: false, rename: false, share: false, preview: false, screen: false },
    activeMenus: [...BROWSE_MENUS],
  });
  const lastStatus = new Map<string, string>();
  let listingSeq = 0;

  // Every replacement of the ticked list re-derives the toolbar.
  const stopMenus = watch(
    () => state.selectedPaths,
    (paths) => {
      state.activeMenus = computeMenus(state.moveSelect, state.copySelect, paths, state.rlist);
    },
    { flush: 'sync' },
  );

  function popToast(text: string): void {
    showToast(state.toast, text, deps.setTimer);
  }

  async function openFolder(bucket: string, prefix: string): Promise<void> {
    const seq = ++listingSeq;
    state.selectedPaths = [];
    state.selectAll = false;
    state.currentBucket = bucket;
    state.currentPrefix = prefix;
    let answer: Listing | null = null;
    try {
      answer = await call<Listing>('Get_dirlist', bucket, prefix);
    } catch {
      answer = null; // a failed listing shows as an empty folder
    }
    if (seq !== listingSeq) return;
    const rows = listingRows(answer);
    state.flist = rows.files;
    state.rlist = rows.dirs;
  }

  function refreshFolder(): Promise<void> {
    return openFolder(state.currentBucket, state.currentPrefix);
  }

  function goUp(): Promise<void> {
    return openFolder(state.currentBucket, parentPrefix(state.currentPrefix));
  }

  function askForKeys(msg: string): void {
    state.authMsg = msg;
    state.modals.auth = true;
  }

  async function signIn(): Promise<void> {
    const ak = storage.getItem(AK_KEY) ?? '';
    let sk = '';
    const oldSk = storage.getItem(OLD_SK_KEY) ?? '';
    if (oldSk !== '') {
      sk = oldSk;
      try {
        await call('SaveSecretKey', oldSk);
        storage.removeItem(OLD_SK_KEY);
      } catch {
        // kept in local storage; the next start tries the move again
      }
    } else {
      try {
        sk = (await call<string>('LoadSecretKey')) ?? '';
      } catch {
        sk = '';
      }
    }
    if (ak === '' || sk === '') {
      askForKeys('需要提供访问秘钥');
      return;
    }
    let ok = false;
    try {
      ok = (await call<boolean>('AKSK', ak, sk)) === true;
    } catch {
      ok = false;
    }
    if (!ok) {
      askForKeys('AK/SK 校验失败');
      return;
    }
    state.modals.auth = false;
    let buckets: BucketObj[] | null = null;
    try {
      buckets = await call<BucketObj[] | null>('Get_bucket');
    } catch {
      buckets = null;
    }
    state.buckets = buckets ?? [];
    if (state.buckets.length > 0) await openFolder(state.buckets[0]!.name, '');
  }

  async function saveKeys(): Promise<void> {
    const { ak, sk } = state;
    if (ak === '' || sk === '') return;
    storage.setItem(AK_KEY, ak);
    try {
      await call('SaveSecretKey', sk);
    } catch (e) {
      state.authMsg = errorText(e);
      return;
    }
    await signIn();
  }

  const handlers = {
    showMsg(text: unknown): void {
      state.bottomMsg = typeof text === 'string' ? text : '';
    },
    showToast(text: unknown): void {
      popToast(typeof text === 'string' ? text : '');
    },
    showAuth(text: unknown): void {
      askForKeys(typeof text === 'string' ? text : '');
    },
    TransferUpdate(tasks: unknown): void {
      const list = Array.isArray(tasks) ? (tasks as Task[]) : [];
      if (uploadFinished(lastStatus, list) && state.currentView === 'files') void refreshFolder();
    },
  };

  return { state, popToast, openFolder, refreshFolder, goUp, signIn, saveKeys, handlers, dispose: stopMenus };
}

export type RootApi = ReturnType<typeof createRoot>;
export const ROOT_KEY: InjectionKey<RootApi> = Symbol('root');
