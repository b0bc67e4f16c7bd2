import { reactive, type InjectionKey } from 'vue';
import {
  appendTrashPage,
  emptyQuestion,
  emptyText,
  readEmptyAnswer,
  readTrashPage,
  removeQuestion,
  restoreText,
  toneOfCounts,
  type TrashItem,
} from './lib/trash';
import { restoreFromTrash } from './trash_restore';
import type { AskConflict } from './safe_transfer';
import type { Choose } from './choice_prompt';
import { errorText, type CallFn, type RootApi } from './root_state';

export interface TrashViewDeps {
  root: RootApi;
  call: CallFn;
  ask: AskConflict;
  choose: Choose;
}

export interface TrashViewState {
  /** The bucket whose trash is listed. */
  bucket: string;
  items: TrashItem[];
  marker: string;
  loading: boolean;
  error: string;
  loadingMore: boolean;
  moreError: string;
  /** Trash keys of the ticked rows. */
  ticked: string[];
  /** An action on the trash is under way: its buttons wait. */
  busy: boolean;
}

/** The 回收站 of a bucket: its listing in pages, ticks, restore, removal and emptying. */
export function createTrashView({ root, call, ask, choose }: TrashViewDeps) {
  const state = reactive<TrashViewState>({ bucket: '', items: [], marker: '', loading: false, error: '', loadingMore: false, moreError: '', ticked: [], busy: false });
  let seq = 0;

  /** Shows the trash of a bucket in place of its listing, from its first page. */
  async function open(bucket: string): Promise<void> {
    root.state.trashBucket = bucket;
    const mine = ++seq;
    Object.assign(state, { bucket, items: [], marker: '', loading: true, error: '', loadingMore: false, moreError: '', ticked: [] });
    try {
      const page = readTrashPage(await call('TrashList', bucket, ''));
      if (mine !== seq) return;
      state.items = page.items;
      state.marker = page.marker;
    } catch (e) {
      if (mine === seq) state.error = errorText(e) || '读取失败';
    } finally {
      if (mine === seq) state.loading = false;
    }
  }

  /** Back to the bucket's listing. */
  function close(): void {
    seq++;
    root.state.trashBucket = '';
  }

  async function loadMore(): Promise<void> {
    if (state.loading || state.loadingMore || state.marker === '') return;
    const mine = seq;
    state.loadingMore = true;
    state.moreError = '';
    try {
      const page = readTrashPage(await call('TrashList', state.bucket, state.marker));
      if (mine !== seq) return;
      state.items = appendTrashPage(state.items, page);
      state.marker = page.marker;
    } catch (e) {
      if (mine === seq) state.moreError = errorText(e) || '读取失败';
    } finally {
      if (mine === seq) state.loadingMore = false;
    }
  }

  function toggle(trashKey: string): void {
    state.ticked = state.ticked.includes(trashKey) ? state.ticked.filter((k) => k !== trashKey) : [...state.ticked, trashKey];
  }

  /** Ticks every row listed so far, or none. */
  function tickAll(ticked: boolean): void {
    state.ticked = ticked ? state.items.map((i) => i.trashKey) : [];
  }

  // Each action runs alone and lists the trash again afterwards, whatever came of it.
  async function act(work: (bucket: string) => Promise<void>): Promise<void> {
    if (state.busy || state.bucket === '') return;
    const bucket = state.bucket;
    state.busy = true;
    try {
      await work(bucket);
    } catch (e) {
      root.popToast(errorText(e), 'error');
    } finally {
      state.busy = false;
    }
    if (root.state.trashBucket === bucket) await open(bucket);
  }

  function restoreTicked(): Promise<void> {
    const keys = [...state.ticked];
    if (keys.length === 0) return Promise.resolve();
    return act(async (bucket) => {
      const s = await restoreFromTrash(call, ask, bucket, keys);
      root.popToast(restoreText(s), toneOfCounts(s.restored, s.failures.length));
    });
  }

  async function removeTicked(): Promise<void> {
    const keys = [...state.ticked];
    if (keys.length === 0 || (await choose(removeQuestion(keys.length))) !== 'remove') return;
    await act(async (bucket) => {
      const a = readEmptyAnswer(await call('TrashEmpty', bucket, keys));
      root.popToast(emptyText(a), toneOfCounts(a.removed, a.failures.length));
    });
  }

  async function emptyAll(): Promise<void> {
    if (state.bucket === '' || (await choose(emptyQuestion(state.bucket))) !== 'empty') return;
    await act(async (bucket) => {
      // an empty list is the whole trash, also the pages not listed yet
      const a = readEmptyAnswer(await call('TrashEmpty', bucket, []));
      root.popToast(emptyText(a), toneOfCounts(a.removed, a.failures.length));
    });
  }

  return { state, open, close, loadMore, toggle, tickAll, restoreTicked, removeTicked, emptyAll };
}

export type TrashView = ReturnType<typeof createTrashView>;
export const TRASH_KEY: InjectionKey<TrashView> = Symbol('trash-view');
