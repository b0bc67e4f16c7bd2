import { reactive, watch, type InjectionKey } from 'vue';
import { BROWSE_MENUS, computeMenus, type MenuId, type PendingTransfer } from './lib/menus';
import { parentPrefix } from './lib/keys';
import { appendPage, newKeys, nextMarker, type ListedFile, type ListPageAnswer } from './lib/folder_pages';
import { detailsOf } from './lib/columns';
import { FIND_PAGE_CAP, matchingKeys } from './lib/find';
import type { ClassFilter } from './lib/storage_classes';
import { dismissToast, pushedToast, showToast, type ToastState, type ToastTone } from './lib/toast';
import { newTrouble, troubleText, uploadFinished, type Task } from './lib/transfer';
import type { ChoiceQuestion, Choose } from './choice_prompt';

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
  /** An account is signed in: until then the views behind the sign-in dialog show nothing. */
  signedIn: boolean;
  ak: string;
  sk: string;
  authMsg: string;
  buckets: BucketObj[];
  currentBucket: string;
  currentPrefix: string;
  selectedPaths: string[];
  flist: string[];
  rlist: string[];
  /** Size, time and type of the keys of `flist`, as the listing gave them. */
  details: Record<string, ListedFile>;
  moveSelect: PendingTransfer[];
  copySelect: PendingTransfer[];
  selectAll: boolean;
  bottomMsg: string;
  inputVal: string;
  /** Why the name in the open new-name or rename dialog is refused; "" while it is not. */
  nameError: string;
  previewPath: string;
  currentView: 'files' | 'transfers';
  toast: ToastState;
  modals: { auth: boolean; mkdir: boolean; rename: boolean; share: boolean; preview: boolean; screen: boolean; details: boolean; storage: boolean; sync: boolean };
  activeMenus: MenuId[];
  /** why the secret key just typed could not be kept for the next start; empty when it was */
  keyNotice: string;
  /** The folder whose rows `rlist` and `flist` hold, and how far its listing got. */
  folder: FolderView;
  /** Key that the open rename dialog renames; a refresh meanwhile clears the ticks, not this. */
  renameTarget: string;
  /** Keys of the open share dialog, kept when the view refreshes behind it. */
  sharePaths: string[];
  /** What the storage dialog acts on: ticked files and folders. */
  storagePaths: string[];
  /** The bucket folder the sync dialog opens on: the one shown, or a folder row's. */
  syncPrefix: string;
  /** An upload finished while the transfer view was shown; the file view lists again on return. */
  folderStale: boolean;
  /** The bucket whose 回收站 is shown in place of its listing; "" while the listing is shown. */
  trashBucket: string;
}

export interface FolderView {
  bucket: string;
  prefix: string;
  /** A first page is awaited: the rows shown belong to the previous folder and take no clicks. */
  loading: boolean;
  /** Text of a failed first page; no rows are shown with it. */
  error: string;
  /** Where the next page starts; "" once the folder is complete. */
  marker: string;
  loadingMore: boolean;
  moreError: string;
  /** The last find (Enter in the filter) stopped at its page cap before the folder's end. */
  findCut: boolean;
}

function emptyFolder(): FolderView {
  return { bucket: '', prefix: '', loading: false, error: '', marker: '', loadingMore: false, moreError: '', findCut: false };
}

export interface RootDeps {
  call: CallFn;
  storage: KeyStorage;
  setTimer?: (fn: () => void, ms: number) => unknown;
  confirm?: (question: string) => boolean;
  /** A question with more answers than yes and no; without one, every such question is declined. */
  choose?: Choose;
  /** Ends the program (the window's or the browser mode's close). */
  quit?: () => void;
}

export const AK_KEY = 'qiniu-ak';
export const OLD_SK_KEY = 'qiniu-sk';
export const NEED_KEYS_MSG = '需要提供访问秘钥';
export const SIGN_OUT_QUESTION = '退出登录会删除这台电脑上保存的秘钥，之后需要重新输入。确定退出？';

/** Signing out while transfers run or wait: they never go on under a key that was signed out. */
export function signOutQuestion(active: number): ChoiceQuestion {
  return {
    title: '退出登录',
    text: `还有 ${active} 个传输任务正在进行或等待。退出登录会删除这台电脑上保存的秘钥，之后需要重新输入；退出后这些任务不会再用这个账号传输。`,
    note: '暂停的任务留在传输队列中，用同一账号重新登录后继续。',
    choices: [
      { id: 'stay', label: '不退出' },
      { id: 'cancel', label: '取消任务并退出', tone: 'danger' },
      { id: 'pause', label: '暂停任务并退出', tone: 'primary' },
    ],
  };
}

/** Closing while transfers run or wait. */
export function closeQuestion(active: number): ChoiceQuestion {
  return {
    title: '关闭 tarnwick',
    text: `还有 ${active} 个传输任务正在进行或等待。关闭后它们会停止。`,
    note: '任务留在传输队列中，下次启动时可以继续。',
    choices: [
      { id: 'stay', label: '不关闭', tone: 'primary' },
      { id: 'close', label: '关闭' },
    ],
  };
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The root view state and the routines that all views of the page share. */
export function createRoot(deps: RootDeps) {
  const { call, storage } = deps;
  const state = reactive<RootState>({
    signedIn: false,
    ak: '',
    sk: '',
    authMsg: '',
    buckets: [],
    currentBucket: '',
    currentPrefix: '',
    selectedPaths: [],
    flist: [],
    rlist: [],
    details: {},
    moveSelect: [],
    copySelect: [],
    selectAll: false,
    bottomMsg: '',
    inputVal: '',
    nameError: '',
    previewPath: '',
    currentView: 'files',
    toast: { msg: '', visible: false, opacity: 0 },
    modals: { auth: false, mkdir: false, rename: false, share: false, preview: false, screen: false, details: false, storage: false, sync: false },
    activeMenus: [...BROWSE_MENUS],
    keyNotice: '',
    folder: emptyFolder(),
    renameTarget: '',
    sharePaths: [],
    storagePaths: [],
    syncPrefix: '',
    folderStale: false,
    trashBucket: '',
  });
  const lastStatus = new Map<string, string>();
  let troubleSeen: Map<string, string> | null = null;
  let listingSeq = 0;

  // Every replacement of the ticked list re-derives the toolbar.
  const stopMenus = watch(
    () => state.selectedPaths,
    (paths) => {
      state.activeMenus = computeMenus(state.moveSelect, state.copySelect, paths, state.rlist);
    },
    { flush: 'sync' },
  );

  /** Shows a toast in the tone of how its action ended (never judged from its words). */
  function popToast(text: string, tone: ToastTone): void {
    showToast(state.toast, text, tone, deps.setTimer);
  }

  function closeToast(): void {
    dismissToast(state.toast);
  }

  async function openFolder(bucket: string, prefix: string): Promise<void> {
    const seq = ++listingSeq;
    if (bucket !== state.folder.bucket || prefix !== state.folder.prefix) state.bottomMsg = '';
    state.selectedPaths = [];
    state.selectAll = false;
    state.currentBucket = bucket;
    state.currentPrefix = prefix;
    state.folder.loading = true;
    let page: ListPageAnswer | null = null;
    let error = '';
    try {
      page = await call<ListPageAnswer>('ListPage', bucket, prefix, '');
    } catch (e) {
      error = errorText(e) || '读取失败';
    }
    if (seq !== listingSeq) return;
    const rows = appendPage({ dirs: [], files: [] }, prefix, page);
    // Ticks belong to the rows they were made on, so new rows start unticked.
    state.selectedPaths = [];
    state.selectAll = false;
    state.flist = rows.files;
    state.rlist = rows.dirs;
    state.details = detailsOf(page?.files);
    state.folder = {
      bucket,
      prefix,
      loading: false,
      error,
      marker: error === '' ? nextMarker(page) : '',
      loadingMore: false,
      moreError: '',
      findCut: false,
    };
  }

  /**
   * Find over the whole folder shown: lists its remaining pages (at most `pageCap` of them) into
   * the rows, so the filter's rule picks from all of them. Answers the number of rows that match
   * and whether the folder was listed to its end; null when a page failed (said in a toast) or
   * another folder was opened meanwhile.
   */
  async function findInFolder(
    text: string,
    pageCap = FIND_PAGE_CAP,
    classFilter: ClassFilter = null,
  ): Promise<{ matches: number; complete: boolean } | null> {
    const f = state.folder;
    if ((text.trim() === '' && classFilter === null) || f.loading || f.bucket === '') return null;
    const seq = listingSeq;
    let pages = 0;
    while (state.folder.marker !== '' && pages < pageCap) {
      if (state.folder.loadingMore) {
        await waitForPage();
      } else if (await loadMore()) {
        pages++;
      } else {
        if (seq === listingSeq) popToast('搜索失败：' + (state.folder.moreError || '读取失败'), 'error');
        return null;
      }
      if (seq !== listingSeq) return null;
    }
    const complete = state.folder.marker === '';
    state.folder.findCut = !complete;
    return { matches: matchingKeys([...state.rlist, ...state.flist], text, classFilter, state.details).length, complete };
  }

  /** Lists the next page of the folder shown; with select-all its entries are ticked too. */
  async function loadMore(): Promise<boolean> {
    const f = state.folder;
    if (f.loading || f.loadingMore || f.marker === '') return false;
    const seq = listingSeq;
    f.loadingMore = true;
    f.moreError = '';
    let page: ListPageAnswer | null = null;
    try {
      page = await call<ListPageAnswer>('ListPage', f.bucket, f.prefix, f.marker);
    } catch (e) {
      if (seq === listingSeq) {
        f.loadingMore = false;
        f.moreError = errorText(e) || '读取失败';
      }
      return false;
    }
    if (seq !== listingSeq) return false;
    const before = { dirs: state.rlist, files: state.flist };
    const rows = appendPage(before, f.prefix, page);
    const added = newKeys(before, rows);
    state.rlist = rows.dirs;
    state.flist = rows.files;
    Object.assign(state.details, detailsOf(page?.files));
    f.marker = nextMarker(page);
    f.loadingMore = false;
    if (state.selectAll) state.selectedPaths = [...state.selectedPaths, ...added];
    return true;
  }

  /**
   * Lists the rest of the folder shown. Answers false when a page failed or another folder was
   * opened meanwhile, so an action on "all" never runs on part of a folder.
   */
  async function loadWholeFolder(): Promise<boolean> {
    const seq = listingSeq;
    while (state.folder.marker !== '') {
      if (state.folder.loadingMore) await waitForPage();
      else if (!(await loadMore())) return false;
      if (seq !== listingSeq) return false;
    }
    return seq === listingSeq && !state.folder.loading && state.folder.error === '';
  }

  function waitForPage(): Promise<void> {
    return new Promise((resolve) => {
      const stop = watch(
        () => state.folder.loadingMore,
        (busy) => {
          if (busy) return;
          stop();
          resolve();
        },
      );
    });
  }

  /** A type set through the details dialog shows in the row's type column at once. */
  function noteMimeType(bucket: string, key: string, mimeType: string): void {
    const d = state.details[key];
    if (bucket === state.folder.bucket && d) state.details[key] = { ...d, mimeType };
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

  async function storedKeys(): Promise<{ ak: string; sk: string }> {
    const ak = storage.getItem(AK_KEY) ?? '';
    const oldSk = storage.getItem(OLD_SK_KEY) ?? '';
    if (oldSk !== '') {
      try {
        await call('SaveSecretKey', oldSk);
        storage.removeItem(OLD_SK_KEY);
      } catch {
        // kept in local storage; the next start tries the move again
      }
      return { ak, sk: oldSk };
    }
    let sk = '';
    try {
      sk = (await call<string>('LoadSecretKey')) ?? '';
    } catch {
      sk = '';
    }
    return { ak, sk };
  }

  /** Signs in with the keys given, or with the stored ones; answers whether the keys were accepted. */
  async function signIn(typed?: { ak: string; sk: string }): Promise<boolean> {
    const { ak, sk } = typed ?? (await storedKeys());
    // the access key is remembered: the dialog shows it, so only the secret key is typed again
    if (typed === undefined && state.ak === '') state.ak = ak;
    if (ak === '' || sk === '') {
      askForKeys(NEED_KEYS_MSG);
      return false;
    }
    let ok = false;
    try {
      ok = (await call<boolean>('AKSK', ak, sk)) === true;
    } catch {
      ok = false;
    }
    if (!ok) {
      askForKeys('AK/SK 校验失败');
      return false;
    }
    state.signedIn = true;
    state.modals.auth = false;
    state.sk = '';
    let buckets: BucketObj[] | null = null;
    try {
      buckets = await call<BucketObj[] | null>('Get_bucket');
    } catch {
      buckets = null;
    }
    state.buckets = buckets ?? [];
    if (state.buckets.length > 0) await openFolder(state.buckets[0]!.name, '');
    return true;
  }

  // A key that cannot be stored (no keyring on this machine, a locked one) still
  // signs in for this run; the user learns once that it must be typed again.
  async function saveKeys(): Promise<void> {
    const { ak, sk } = state;
    if (ak === '' || sk === '') return;
    storage.setItem(AK_KEY, ak);
    let notSaved = '';
    try {
      await call('SaveSecretKey', sk);
    } catch (e) {
      notSaved = errorText(e) || '未知原因';
    }
    if ((await signIn({ ak, sk })) && notSaved !== '') state.keyNotice = notSaved;
  }

  /** Tasks that run or wait; 0 when the back end cannot say (it pauses them at sign-out anyway). */
  async function activeTransfers(): Promise<number> {
    try {
      return Number(await call<number>('ActiveTransfers')) || 0;
    } catch {
      return 0;
    }
  }

  async function signOut(): Promise<void> {
    const active = await activeTransfers();
    if (active > 0) {
      const how = deps.choose ? await deps.choose(signOutQuestion(active)) : null;
      if (how !== 'pause' && how !== 'cancel') return;
      // a pause needs no call: the back end pauses every task of an account signed out
      if (how === 'cancel') {
        try {
          await call('StopTransfers', 'cancel');
        } catch (e) {
          popToast('未能取消传输任务，未退出：' + errorText(e), 'error');
          return;
        }
      }
    } else if (!(deps.confirm ?? (() => true))(SIGN_OUT_QUESTION)) {
      return;
    }
    let failure = '';
    try {
      await call('ClearSecretKey');
    } catch (e) {
      failure = errorText(e);
    }
    storage.removeItem(AK_KEY);
    storage.removeItem(OLD_SK_KEY);
    listingSeq++; // a listing still on its way belongs to the old account
    Object.assign(state, {
      signedIn: false,
      ak: '',
      sk: '',
      buckets: [],
      currentBucket: '',
      currentPrefix: '',
      flist: [],
      rlist: [],
      details: {},
      selectedPaths: [],
      selectAll: false,
      moveSelect: [],
      copySelect: [],
      keyNotice: '',
      folder: emptyFolder(),
      renameTarget: '',
      sharePaths: [],
      storagePaths: [],
      syncPrefix: '',
      folderStale: false,
      trashBucket: '',
      // the next account starts at its files
      currentView: 'files',
    });
    for (const name of Object.keys(state.modals) as (keyof RootState['modals'])[]) state.modals[name] = false;
    askForKeys(failure === '' ? NEED_KEYS_MSG : '已退出，但保存的秘钥未能删除：' + failure);
  }

  /** The close button, and a close of the native window: asks first while transfers run or wait. */
  async function closeWindow(): Promise<boolean> {
    const active = await activeTransfers();
    if (active > 0) {
      const answer = deps.choose ? await deps.choose(closeQuestion(active)) : null;
      if (answer !== 'close') return false;
    }
    deps.quit?.();
    return true;
  }

  const handlers = {
    showMsg(text: unknown): void {
      state.bottomMsg = typeof text === 'string' ? text : '';
    },
    showToast(payload: unknown): void {
      const { text, tone } = pushedToast(payload);
      popToast(text, tone);
    },
    showAuth(text: unknown): void {
      askForKeys(typeof text === 'string' ? text : '');
    },
    TransferUpdate(tasks: unknown): void {
      const list = Array.isArray(tasks) ? (tasks as Task[]) : [];
      // Trouble that starts while the user is elsewhere reaches them there; the panel shows it anyway.
      const trouble = newTrouble(troubleSeen, list);
      troubleSeen = trouble.seen;
      const told = troubleText(trouble.conflicts, trouble.failed);
      if (told !== '' && state.currentView !== 'transfers') popToast(told, 'error');
      if (!uploadFinished(lastStatus, list) || state.currentBucket === '') return;
      if (state.currentView === 'files') void refreshFolder();
      else state.folderStale = true;
    },
  };

  // Uploads that finished while the transfer view was shown are listed on the way back.
  const stopStale = watch(
    () => state.currentView,
    (view) => {
      if (view !== 'files' || !state.folderStale) return;
      state.folderStale = false;
      if (state.currentBucket !== '') void refreshFolder();
    },
  );

  function dispose(): void {
    stopMenus();
    stopStale();
  }

  return {
    state,
    popToast,
    closeToast,
    openFolder,
    refreshFolder,
    noteMimeType,
    loadMore,
    loadWholeFolder,
    findInFolder,
    goUp,
    signIn,
    saveKeys,
    signOut,
    closeWindow,
    handlers,
    dispose,
  };
}

export type RootApi = ReturnType<typeof createRoot>;
export const ROOT_KEY: InjectionKey<RootApi> = Symbol('root');
