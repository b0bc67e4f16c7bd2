import { uploadRequest } from './lib/upload_class';
import { reactive, type InjectionKey } from 'vue';
import { computeMenus, type MenuId } from './lib/menus';
import { displayName, newNameKey, renameKey, type NewKind } from './lib/keys';
import { keyProblem, typedNameProblem } from './lib/key_rules';
import { intoItself, pairsInto, samePlace, type TransferPair } from './lib/conflicts';
import { planTransfer, type AskConflict, type TransferPlan } from './safe_transfer';
import { sendPairs, type TransferKind } from './pair_transfer';
import { outcomeOf, queueAnswerOutcome, type OpFailure, type OpReport } from './lib/op_report';
import { toneOf } from './lib/toast';
import { kindUnknown, previewKind } from './lib/file_kinds';
import { opensAsText } from './components/preview_loader';
import { sniffable } from './lib/text_sniff';
import {
  deleteDoneText,
  deleteOutcome,
  permanentQuestion,
  readDeleteReport,
  rememberedToTrash,
  rememberToTrash,
  type ChoiceStorage,
} from './lib/delete_question';
import { keepDaysRead } from './lib/trash';
import type { AskDelete, DeleteQuestion } from './delete_prompt';
import type { Choose } from './choice_prompt';
import { restoreOfferText, unrestoredPairs } from './lib/restore_pairs';
import { RESTORE_DAYS_FOR_DOWNLOAD } from './lib/restore_wait';
import { errorText, type CallFn, type RootApi } from './root_state';

export interface BrowserDeps {
  root: RootApi;
  call: CallFn;
  confirm: (question: string) => boolean;
  /** The conflict dialog; without one every conflict cancels the action. */
  ask?: AskConflict;
  /** The delete dialog; without one every delete is cancelled. */
  askDelete?: AskDelete;
  /** The choice dialog; without one every such question is declined. */
  choose?: Choose;
  /** Where the delete dialog's choice is remembered. */
  storage?: ChoiceStorage;
}

export const WHOLE_FOLDER_FAILED = '未能读取整个文件夹，操作未执行';
export const INTO_ITSELF = {
  move: '不能移动到自身或其子文件夹',
  copy: '不能复制到自身或其子文件夹',
};
/** CreateFolder's answer when the key was made. */
export const FOLDER_CREATED = '创建完成';
const skippedText = (n: number) => `已跳过 ${n} 个已存在的文件`;

/** Every action of the file browser on the root view state. */
export function createBrowserActions({
  root,
  call,
  confirm,
  ask = async () => null,
  askDelete = async () => null,
  choose = async () => null,
  storage,
}: BrowserDeps) {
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

  /** Ticks exactly these keys (the rows a filter leaves), never rows hidden by it. */
  function tickOnly(keys: string[]): void {
    if (rowsBusy()) return;
    state.selectAll = false;
    state.selectedPaths = [...keys];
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
        popToast(WHOLE_FOLDER_FAILED, 'error');
        return null;
      }
    }
    return [...state.selectedPaths];
  }

  let sniffing = 0;
  function previewRequest(key: string): void {
    const mine = ++sniffing;
    if (previewKind(key) !== null) {
      showPreview(key);
      return;
    }
    if (!kindUnknown(key) || !sniffable(state.details[key]?.size)) {
      popToast('暂不支持该格式', 'error');
      return;
    }
    const { currentBucket: bucket, currentPrefix: prefix } = state;
    void opensAsText(call, bucket, key).then((text) => {
      // a later click, or another folder, has taken over
      if (mine !== sniffing || bucket !== state.currentBucket || prefix !== state.currentPrefix || state.modals.preview) return;
      if (text) showPreview(key);
      else popToast('暂不支持该格式', 'error');
    });
  }

  function showPreview(key: string): void {
    state.previewPath = key;
    state.modals.preview = true;
  }

  function closeNameDialogs(): void {
    state.modals.mkdir = false;
    state.modals.rename = false;
    state.inputVal = '';
    state.nameError = '';
    state.renameTarget = '';
  }

  /** Creates what the user chose: a folder, or an empty file. A refused name keeps the dialog open with its reason. */
  async function confirmMkdir(kind: NewKind = 'folder'): Promise<void> {
    const key = newNameKey(state.currentPrefix, state.inputVal, kind) ?? '';
    const refused = typedNameProblem(state.inputVal, key);
    if (refused !== '') {
      state.nameError = refused;
      return;
    }
    const answer = await textOf(kind === 'folder' ? 'CreateFolder' : 'CreateFile', state.currentBucket, key);
    // Both answer a text either way; only their own success answer means the key was made.
    popToast(answer, answer === FOLDER_CREATED ? 'ok' : 'error');
    closeNameDialogs();
    await refreshFolder();
  }

  function openRename(): void {
    const key = state.selectedPaths[0];
    if (state.selectedPaths.length !== 1 || key === undefined) return;
    state.renameTarget = key;
    state.inputVal = displayName(key);
    state.nameError = '';
    state.modals.rename = true;
  }

  /** The plan, or null after a refusal, a cancel or a failed check (each already shown). */
  async function safePlan(
    srcBucket: string,
    dstBucket: string,
    pairs: TransferPair[],
    kind: 'move' | 'copy',
  ): Promise<TransferPlan | null> {
    // a destination being made follows the key rules; a key staying where it is makes nothing
    const badTarget = pairs.find((p) => !samePlace(p, srcBucket === dstBucket) && keyProblem(p.target) !== '');
    if (badTarget !== undefined) {
      popToast(`${displayName(badTarget.target) || badTarget.target}: ${keyProblem(badTarget.target)}`, 'error');
      return null;
    }
    if (pairs.some((p) => intoItself(p, srcBucket === dstBucket))) {
      popToast(INTO_ITSELF[kind], 'error');
      return null;
    }
    try {
      return await planTransfer(call, ask, srcBucket, dstBucket, pairs);
    } catch (e) {
      popToast(errorText(e), 'error');
      return null;
    }
  }

  /** Shows an action's report in the tone of its outcome. */
  function popReport(text: string, report: OpReport): void {
    popToast(text, toneOf(outcomeOf(report)));
  }

  /** Sends planned pairs; destinations that turned up after the check are asked about again. */
  async function sendPlan(kind: TransferKind, srcBucket: string, dstBucket: string, plan: TransferPlan) {
    const sent = await sendPairs(call, ask, kind, srcBucket, dstBucket, plan.pairs);
    const skipped = plan.skipped + sent.skipped;
    if (skipped > 0) state.bottomMsg = skippedText(skipped);
    return { report: sent.report, skipped };
  }

  /** 解冻后继续: files refused as archived and not restored are queued to wait for their restores. */
  async function offerRestore(kind: TransferKind, srcBucket: string, dstBucket: string, pairs: ReturnType<typeof unrestoredPairs>) {
    if (pairs.length === 0 || !confirm(restoreOfferText(kind, pairs.length))) return;
    const queued = await call('ContinueTransferAfterRestore', kind, srcBucket, dstBucket, pairs, RESTORE_DAYS_FOR_DOWNLOAD).then(
      () => '',
      (e: unknown) => errorText(e),
    );
    if (queued !== '') popToast(queued, 'error');
    else popToast(`已加入传输队列: ${pairs.length} 个文件解冻后继续${kind === 'move' ? '移动' : '复制'}`, 'ok');
  }

  async function confirmRename(): Promise<void> {
    const old = state.renameTarget;
    if (old === '') return;
    const target = renameKey(old, state.inputVal) ?? '';
    // the name kept as it is moves nothing, whatever it is
    const refused = target === old ? '' : typedNameProblem(state.inputVal, target);
    if (refused !== '') {
      state.nameError = refused;
      return;
    }
    const bucket = state.currentBucket;
    // A refusal or a cancelled conflict keeps the dialog open for another name.
    const plan = await safePlan(bucket, bucket, [{ source: old, target }], 'move');
    if (plan === null) return;
    closeNameDialogs();
    if (plan.pairs.length === 0) {
      if (plan.skipped > 0) {
        popToast(skippedText(plan.skipped), 'ok');
        state.bottomMsg = skippedText(plan.skipped);
      }
      await refreshFolder();
      return;
    }
    const whole = plan.pairs.length === 1 && plan.pairs[0]!.source === old;
    const { report, skipped } = await sendPlan('move', bucket, bucket, plan);
    const outcome = outcomeOf(report);
    if (outcome === 'success' && report.done === 0 && skipped > 0) popToast(skippedText(skipped), 'ok');
    else if (outcome === 'success' && whole) popToast('重命名成功', 'ok');
    else if (!whole || outcome !== 'error') popReport(report.text, report);
    // a rename that did not happen says why in the service's words
    else popToast(report.failures[0]?.error || report.stopped || report.text, 'error');
    await offerRestore('move', bucket, bucket, unrestoredPairs(report, plan.pairs));
    await refreshFolder();
  }

  /**
   * Asks in the delete dialog (count and size as they are measured, 移入回收站 or 永久删除), deletes,
   * says where things went, and asks once more for what cannot go to the trash.
   */
  async function deleteSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    const bucket = state.currentBucket;
    let keepDays: number;
    try {
      keepDays = keepDaysRead((await call<Record<string, unknown> | null>('GetTransferSettings'))?.trashKeepDays);
    } catch (e) {
      popToast('未能读取回收站设置，未删除：' + errorText(e), 'error');
      return;
    }
    const question = reactive<DeleteQuestion>({
      keys,
      keepDays,
      toTrash: keepDays > 0 && rememberedToTrash(storage),
      measure: null,
      measureError: '',
    });
    void call<{ objects?: unknown; bytes?: unknown } | null>('MeasurePaths', bucket, keys).then(
      (m) => {
        const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
        question.measure = { objects: num(m?.objects), bytes: num(m?.bytes) };
      },
      (e: unknown) => (question.measureError = errorText(e) || '未知原因'),
    );
    const answer = await askDelete(question);
    if (answer === null) return;
    if (keepDays > 0) rememberToTrash(storage, answer.toTrash);
    const permanent = keepDays > 0 && !answer.toTrash;
    const sent = permanent ? call<unknown>('RemoveKeys', bucket, keys, true) : call<unknown>('DeleteKeys', bucket, keys);
    const report = readDeleteReport(await sent.catch((e: unknown) => errorText(e)));
    popToast(deleteDoneText(report), toneOf(deleteOutcome(report)));
    await refreshFolder();
    if (report.needPermanent.length > 0) await removeWhatStayed(bucket, report.needPermanent);
  }

  /** What could not go to the trash is removed only after its own confirmation. */
  async function removeWhatStayed(bucket: string, left: OpFailure[]): Promise<void> {
    if ((await choose(permanentQuestion(left))) !== 'remove') return;
    const sent = call<unknown>('RemoveKeys', bucket, left.map((f) => f.key), true);
    const report = readDeleteReport(await sent.catch((e: unknown) => errorText(e)));
    popToast('已永久删除: ' + report.text, toneOf(deleteOutcome(report)));
    await refreshFolder();
  }

  async function shareSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    state.sharePaths = keys;
    state.modals.share = true;
  }

  async function storageSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    state.storagePaths = keys;
    state.modals.storage = true;
  }

  async function downloadSelected(): Promise<void> {
    const keys = await actionKeys();
    if (keys === null || keys.length === 0) return;
    // Each file's listed size goes with it, so its row shows the size before the download starts.
    const sizes = keys.map((key) => state.details[key]?.size ?? 0);
    await showQueueAnswer(call('DownloadListed', state.currentBucket, keys, sizes));
  }

  // The answer is empty when all was queued, else what was queued and what was not, with why.
  async function showQueueAnswer(answered: Promise<unknown>): Promise<void> {
    const answer = await answered.then(
      (text: unknown) => (typeof text === 'string' ? text : ''),
      (e: unknown) => errorText(e),
    );
    if (answer === '') return;
    popToast(answer, toneOf(queueAnswerOutcome(answer)));
    state.bottomMsg = answer;
  }

  async function transferHere(kind: 'move' | 'copy'): Promise<void> {
    const pending = kind === 'move' ? state.moveSelect : state.copySelect;
    const record = pending[0];
    if (record === undefined) return;
    const dstBucket = state.currentBucket;
    // Refused, cancelled or failed: the pending action stays, so another folder can be picked.
    const plan = await safePlan(record.bucket, dstBucket, pairsInto(record.paths, state.currentPrefix), kind);
    if (plan === null) return;
    if (plan.pairs.length === 0) {
      popToast(plan.skipped > 0 ? skippedText(plan.skipped) : '已在此文件夹中', 'ok');
      if (plan.skipped > 0) state.bottomMsg = skippedText(plan.skipped);
    } else {
      const { report } = await sendPlan(kind, record.bucket, dstBucket, plan);
      popReport(report.text, report);
      await offerRestore(kind, record.bucket, dstBucket, unrestoredPairs(report, plan.pairs));
    }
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
    } else {
      state.copySelect = [record];
    }
    state.activeMenus = computeMenus(state.moveSelect, state.copySelect, state.selectedPaths, state.rlist);
  }

  function cancelTransfer(kind: 'move' | 'copy'): void {
    if (kind === 'move') state.moveSelect = [];
    else state.copySelect = [];
    state.selectedPaths = [];
  }

  function openSync(prefix: string): void {
    state.syncPrefix = prefix;
    state.modals.sync = true;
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
    menu_upload: () => showQueueAnswer(call('Upload', state.currentBucket, state.currentPrefix)),
    menu_mkdir: () => (state.modals.mkdir = true),
    menu_screen: () => (state.modals.screen = true),
    menu_delete: deleteSelected,
    menu_details: () => (state.modals.details = true),
    menu_storage: storageSelected,
    menu_sync: () => openSync(state.currentPrefix),
    menu_sync_folder: () => {
      const [folder] = state.selectedPaths;
      if (state.selectedPaths.length === 1 && folder !== undefined && state.rlist.includes(folder)) openSync(folder);
    },
  };

  async function uploadFolder(): Promise<void> {
    await showQueueAnswer(call('UploadFolder', state.currentBucket, state.currentPrefix));
  }

  // From the window's upload menu, with the storage class chosen there.
  async function uploadWithClass(what: 'files' | 'folder', fileType: number): Promise<void> {
    const request = uploadRequest(what, fileType);
    await showQueueAnswer(call(request.op, state.currentBucket, state.currentPrefix, request.fileType));
  }

  async function runMenu(id: MenuId): Promise<void> {
    await menuActions[id]();
  }

  return {
    toggleTick,
    changeSelectAll,
    tickOnly,
    openDir,
    rowClick,
    upRowClick,
    previewRequest,
    closeNameDialogs,
    confirmMkdir,
    confirmRename,
    runMenu,
    uploadFolder,
    uploadWithClass,
  };
}

export type BrowserActions = ReturnType<typeof createBrowserActions>;

export const ACTIONS_KEY: InjectionKey<BrowserActions> = Symbol('browser-actions');
