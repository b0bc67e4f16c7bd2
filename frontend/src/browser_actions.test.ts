import { describe, expect, it, vi } from 'vitest';
import { createRoot } from './root_state';
import { createBrowserActions } from './browser_actions';
import { deferred, fakeCall, listPages, memoryStorage } from './testing/fake_host';
import type { ConflictAnswer, ConflictQuestion } from './safe_transfer';
import { emptyReport, type OpReport } from './lib/op_report';
import type { DeleteAnswer, DeleteQuestion } from './delete_prompt';
import type { ChoiceQuestion } from './choice_prompt';

// TransferPairs and DeleteKeys as the back end answers when every pair or key was handled.
const allDone = (_kind: unknown, _s: unknown, _d: unknown, pairs: unknown): OpReport => {
  const n = (pairs as unknown[]).length;
  return { ...emptyReport(), text: (_kind === 'move' ? '成功移动数量:' : '成功复制数量:') + n, done: n };
};
const deleted = (_b: unknown, keys: unknown): OpReport => ({ ...emptyReport(), text: String((keys as unknown[]).length), done: (keys as unknown[]).length });

const BROWSE = ['menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync'];

function setup(answers: Record<string, unknown> = {}, confirmAnswer = true, choices: (ConflictAnswer | null)[] = []) {
  const host = fakeCall({ ListPage: listPages({ 'd/': ['d/', 'd/sub/', 'd/a.txt', 'd/b.png'] }), ExistingKeys: [], ...answers });
  const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: () => undefined });
  const questions: string[] = [];
  const conflicts: ConflictQuestion[] = [];
  // The delete dialog takes what it opened with unless a test answers otherwise.
  const deleteQuestions: DeleteQuestion[] = [];
  const deleteAnswers: (DeleteAnswer | null)[] = [];
  const chosen: ChoiceQuestion[] = [];
  const choiceAnswers: (string | null)[] = [];
  const storage = memoryStorage();
  const actions = createBrowserActions({
    root,
    call: host.call,
    confirm: (q) => {
      questions.push(q);
      return confirmAnswer;
    },
    ask: async (q) => {
      conflicts.push(q);
      return choices.shift() ?? null;
    },
    askDelete: async (q) => {
      deleteQuestions.push(q);
      return deleteAnswers.length > 0 ? deleteAnswers.shift()! : { toTrash: q.toTrash };
    },
    choose: async (q) => {
      chosen.push(q);
      return choiceAnswers.shift() ?? null;
    },
    storage,
  });
  return { host, root, state: root.state, actions, questions, conflicts, deleteQuestions, deleteAnswers, chosen, choiceAnswers, storage };
}

async function opened(answers: Record<string, unknown> = {}, confirmAnswer = true, choices: (ConflictAnswer | null)[] = []) {
  const s = setup(answers, confirmAnswer, choices);
  await s.root.openFolder('A', 'd/');
  s.host.calls.length = 0;
  return s;
}

describe('ticking', () => {
  it('the toolbar follows the ticks', async () => {
    const { state, actions } = await opened();
    actions.toggleTick('d/a.txt');
    expect(state.activeMenus).toContain('menu_share');
    actions.toggleTick('d/sub/');
    expect(state.activeMenus).toEqual(['menu_copy', 'menu_move', 'menu_delete', 'menu_download', 'menu_storage', ...BROWSE]);
    actions.toggleTick('d/a.txt');
    actions.toggleTick('d/sub/');
    expect(state.activeMenus).toEqual(BROWSE);
  });

  it('select-all ticks folders then files; unticking one leaves the box ticked', async () => {
    const { state, actions } = await opened();
    actions.changeSelectAll(true);
    expect(state.selectedPaths).toEqual(['d/sub/', 'd/a.txt', 'd/b.png']);
    actions.toggleTick('d/a.txt');
    expect(state.selectedPaths).toEqual(['d/sub/', 'd/b.png']);
    expect(state.selectAll).toBe(true);
    actions.changeSelectAll(false);
    expect(state.selectedPaths).toEqual([]);
  });
});

describe('new name dialog', () => {
  it.each([
    ['notes', 'folder', 'CreateFolder', 'd/notes/'],
    ['a.b', 'folder', 'CreateFolder', 'd/a.b/'],
    ['  v1.2 ', 'file', 'CreateFile', 'd/v1.2'],
    ['README', 'file', 'CreateFile', 'd/README'],
  ] as const)('%j as a %s calls %s(%j), toasts the answer and refreshes', async (name, kind, op, key) => {
    const { host, state, actions } = await opened({ [op]: '创建完成' });
    state.modals.mkdir = true;
    state.inputVal = name;
    await actions.confirmMkdir(kind);
    expect(host.calls).toEqual([
      [op, 'A', key],
      ['ListPage', 'A', 'd/', ''],
    ]);
    expect(state.toast.msg).toBe('创建完成');
    expect(state.modals.mkdir).toBe(false);
    expect(state.inputVal).toBe('');
  });

  it.each([
    ['', '名称不能为空'],
    ['   ', '名称不能为空'],
    ['../up', '名称中的任何一级都不能是 . 或 ..'],
    ['/lead', '名称不能以 / 开头'],
    ['trail/', '名称不能以 / 结尾'],
    ['a//b', '名称中不能有连续的 /'],
    ['tab\there', '名称中不能有控制字符（如换行、制表符）'],
  ])('%j is refused in the dialog with its reason, for both choices, and nothing is sent', async (name, reason) => {
    for (const kind of ['folder', 'file'] as const) {
      const { host, state, actions } = await opened();
      state.modals.mkdir = true;
      state.inputVal = name;
      await actions.confirmMkdir(kind);
      expect(host.calls).toEqual([]);
      expect(state.modals.mkdir).toBe(true);
      expect(state.nameError).toBe(reason);
    }
  });

  it('the length counts the whole key: in "d/" 748 bytes fit a file, not a folder', async () => {
    const name = 'x'.repeat(748);
    const { host, state, actions } = await opened({ CreateFile: '创建完成' });
    state.modals.mkdir = true;
    state.inputVal = name;
    await actions.confirmMkdir('folder');
    expect(state.nameError).toBe('名称过长：完整路径最多 750 字节，现为 751 字节');
    expect(host.calls).toEqual([]);
    await actions.confirmMkdir('file');
    expect(host.calls[0]).toEqual(['CreateFile', 'A', 'd/' + name]);
  });
});

describe('rename', () => {
  it.each([
    ['d/a.txt', 'a.txt', 'c.txt', 'd/c.txt'],
    ['d/sub/', 'sub', 'pics', 'd/pics/'],
  ])('%s opens with %j and becomes %s', async (key, shown, name, target) => {
    const { host, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick(key);
    await actions.runMenu('menu_rename');
    expect(state.modals.rename).toBe(true);
    expect(state.inputVal).toBe(shown);
    state.inputVal = name;
    await actions.confirmRename();
    expect(host.calls[0]).toEqual(['ExistingKeys', 'A', [target]]);
    expect(host.calls[1]).toEqual(['TransferPairs', 'move', 'A', 'A', [{ source: key, target, overwrite: false }]]);
    expect(state.toast.msg).toBe('重命名成功');
    expect(state.modals.rename).toBe(false);
  });
});

describe('names refused before anything moves', () => {
  it.each([
    ['..', '名称中的任何一级都不能是 . 或 ..'],
    ['a/', '名称不能以 / 结尾'],
    ['', '名称不能为空'],
  ])('a rename to %j stays in the dialog with %j', async (name, reason) => {
    const { host, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    state.inputVal = name;
    await actions.confirmRename();
    expect(host.calls).toEqual([]);
    expect(state.modals.rename).toBe(true);
    expect(state.nameError).toBe(reason);
  });

  it('an odd key renamed to its own name moves nothing and is not refused', async () => {
    const { state, actions } = await opened();
    state.renameTarget = 'd/..';
    state.modals.rename = true;
    state.inputVal = '..';
    await actions.confirmRename();
    expect(state.nameError).toBe('');
  });

  it('a move into a folder whose key is odd is refused with the reason, and the pending move stays', async () => {
    const { host, root, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_move');
    await root.openFolder('A', 'd/../');
    host.calls.length = 0;
    await actions.runMenu('menu_move_this');
    expect(host.calls).toEqual([]);
    expect(state.toast).toMatchObject({ msg: 'a.txt: 名称中的任何一级都不能是 . 或 ..', tone: 'error' });
    expect(state.moveSelect).toEqual([{ bucket: 'A', paths: ['d/a.txt'] }]);
  });
});

describe('delete', () => {
  const settings = (trashKeepDays: number) => ({ concurrency: 3, trashKeepDays });
  const trashed = (_b: unknown, keys: unknown) => ({ ...deleted(_b, keys), trashed: (keys as unknown[]).length, keepDays: 30 });
  const sentDeletes = (host: { calls: unknown[][] }) => host.calls.filter((c) => c[0] === 'DeleteKeys' || c[0] === 'RemoveKeys');

  it('cancelled: nothing is removed', async () => {
    const { host, actions, deleteQuestions, deleteAnswers } = await opened({ GetTransferSettings: settings(30), MeasurePaths: { objects: 1, bytes: 5 } });
    deleteAnswers.push(null);
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(deleteQuestions).toMatchObject([{ keys: ['d/a.txt'], keepDays: 30, toTrash: true }]);
    expect(sentDeletes(host)).toEqual([]);
  });

  it('the dialog opens before the count and size are known, and shows them when they come', async () => {
    const measured = deferred<unknown>();
    const { host, actions, deleteQuestions, deleteAnswers } = await opened({ GetTransferSettings: settings(30), MeasurePaths: () => measured.promise });
    deleteAnswers.push(null);
    actions.toggleTick('d/sub/');
    const done = actions.runMenu('menu_delete');
    await vi.waitFor(() => expect(deleteQuestions).toHaveLength(1));
    const q = deleteQuestions[0]!;
    expect(q).toMatchObject({ measure: null, measureError: '' });
    expect(host.calls.find((c) => c[0] === 'MeasurePaths')).toEqual(['MeasurePaths', 'A', ['d/sub/']]);
    measured.resolve({ objects: 12, bytes: 4096, byType: [12] });
    await vi.waitFor(() => expect(q.measure).toEqual({ objects: 12, bytes: 4096 }));
    await done;

    // a count that fails says why, and the delete can still go on
    const failing = await opened({ GetTransferSettings: settings(30), MeasurePaths: () => Promise.reject(new Error('列举失败（503）')), DeleteKeys: trashed });
    failing.actions.toggleTick('d/sub/');
    await failing.actions.runMenu('menu_delete');
    expect(failing.deleteQuestions[0]!.measureError).toBe('列举失败（503）');
    expect(sentDeletes(failing.host)).toEqual([['DeleteKeys', 'A', ['d/sub/']]]);
  });

  it.each([
    ['移入回收站', { toTrash: true }, ['DeleteKeys', 'A', ['d/sub/', 'd/a.txt']], '已删除: 2；已移入回收站，保留 30 天', '1'],
    ['永久删除', { toTrash: false }, ['RemoveKeys', 'A', ['d/sub/', 'd/a.txt'], true], '已删除: 2', '0'],
  ] as const)('%s sends the matching call, says where things went and is remembered', async (_n, answer, call, toast, kept) => {
    const { host, state, actions, deleteQuestions, deleteAnswers, storage } = await opened({
      GetTransferSettings: settings(30),
      MeasurePaths: { objects: 3, bytes: 3 },
      DeleteKeys: trashed,
      RemoveKeys: deleted,
    });
    deleteAnswers.push(answer);
    actions.toggleTick('d/sub/');
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(sentDeletes(host)).toEqual([call]);
    expect(state.toast).toMatchObject({ msg: toast, tone: 'ok' });
    expect(storage.data.get('tarnwick-delete-to-trash')).toBe(kept);
    expect(host.calls.at(-1)).toEqual(['ListPage', 'A', 'd/', '']);
    // the next delete opens with the choice made
    actions.toggleTick('d/b.png');
    deleteAnswers.push(null);
    await actions.runMenu('menu_delete');
    expect(deleteQuestions[1]!.toTrash).toBe(answer.toTrash);
  });

  it('with 0 days there is no trash to choose: the dialog opens on permanent and the choice is left as it was', async () => {
    const { host, actions, deleteQuestions, storage } = await opened({ GetTransferSettings: settings(0), MeasurePaths: { objects: 1, bytes: 1 }, DeleteKeys: deleted });
    storage.setItem('tarnwick-delete-to-trash', '1');
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(deleteQuestions[0]).toMatchObject({ keepDays: 0, toTrash: false });
    expect(sentDeletes(host)).toEqual([['DeleteKeys', 'A', ['d/a.txt']]]);
    expect(storage.data.get('tarnwick-delete-to-trash')).toBe('1');
  });

  it('without the settings nothing is asked nor removed', async () => {
    const { host, state, actions, deleteQuestions } = await opened({ GetTransferSettings: () => Promise.reject(new Error('no state folder')) });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(deleteQuestions).toEqual([]);
    expect(sentDeletes(host)).toEqual([]);
    expect(state.toast).toMatchObject({ msg: '未能读取回收站设置，未删除：no state folder', tone: 'error' });
  });

  it.each([
    ['confirmed', 'remove', [['RemoveKeys', 'A', ['d/cold.tar', 'd/long'], true]], '已永久删除: 2'],
    ['declined', 'keep', [], '已删除: 1；已移入回收站，保留 30 天；2 个文件无法移入回收站，未删除'],
    ['dismissed', null, [], '已删除: 1；已移入回收站，保留 30 天；2 个文件无法移入回收站，未删除'],
  ] as const)('what cannot go to the trash is asked about once more, %s', async (_n, choice, removed, toast) => {
    const left = [
      { key: 'd/cold.tar', error: '归档存储未解冻' },
      { key: 'd/long', error: '名称过长' },
    ];
    const { host, state, actions, chosen, choiceAnswers } = await opened({
      GetTransferSettings: settings(30),
      MeasurePaths: { objects: 3, bytes: 3 },
      DeleteKeys: { ...emptyReport(), text: '1', done: 1, trashed: 1, keepDays: 30, needPermanent: left },
      RemoveKeys: deleted,
    });
    choiceAnswers.push(choice);
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_delete');
    expect(chosen.map((q) => q.text)).toEqual(['2 个文件无法移入回收站（归档存储未解冻，或名称过长），尚未删除。永久删除它们？删除后无法恢复。']);
    expect(host.calls.filter((c) => c[0] === 'RemoveKeys')).toEqual(removed);
    expect(state.toast.msg).toBe(toast);
  });

  it('a delete that stopped early is an error with what was done', async () => {
    const { state, actions } = await opened({
      GetTransferSettings: settings(30),
      DeleteKeys: { ...emptyReport(), done: 1000, stopped: '列举失败（503）', text: '1000，未完成：列举失败（503），其余未处理', trashed: 1000, keepDays: 30 },
    });
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_delete');
    expect(state.toast).toMatchObject({ msg: '已删除: 1000，未完成：列举失败（503），其余未处理；已移入回收站，保留 30 天', tone: 'error' });
  });
});

describe('move and copy', () => {
  it('a move started in one bucket lands in the folder opened in another', async () => {
    const { host, root, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick('d/sub/');
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_move');
    expect(state.moveSelect).toEqual([{ bucket: 'A', paths: ['d/sub/', 'd/a.txt'] }]);
    expect(state.activeMenus).toEqual(['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir']);

    await root.openFolder('B', 'x/');
    actions.toggleTick('d/b.png');
    expect(state.activeMenus).toEqual(['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir']);

    host.calls.length = 0;
    await actions.runMenu('menu_move_this');
    expect(host.calls[0]).toEqual(['ExistingKeys', 'B', ['x/sub/', 'x/a.txt']]);
    expect(host.calls[1]).toEqual([
      'TransferPairs',
      'move',
      'A',
      'B',
      [
        { source: 'd/sub/', target: 'x/sub/', overwrite: false },
        { source: 'd/a.txt', target: 'x/a.txt', overwrite: false },
      ],
    ]);
    expect(state.toast.msg).toBe('成功移动数量:2');
    expect(state.moveSelect).toEqual([]);
    expect(state.activeMenus).toEqual(BROWSE);
    expect(host.calls[2]).toEqual(['ListPage', 'B', 'x/', '']);
  });

  it('copy here at the root maps to bare names', async () => {
    const { host, root, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_copy');
    expect(state.activeMenus).toEqual(['menu_copy_this', 'menu_cancel_copy', 'menu_upload', 'menu_mkdir']);
    await root.openFolder('A', '');
    host.calls.length = 0;
    await actions.runMenu('menu_copy_this');
    expect(host.calls[1]).toEqual(['TransferPairs', 'copy', 'A', 'A', [{ source: 'd/sub/', target: 'sub/', overwrite: false }]]);
    expect(state.copySelect).toEqual([]);
  });

  it.each([
    ['all done', { done: 2, text: '成功移动数量:2' }, 'ok'],
    ['some refused', { done: 1, refused: 1, text: '成功移动数量:1，失败数量:1，首个错误:x' }, 'warn'],
    ['stopped early', { done: 1, stopped: '列举失败（503）', text: '成功移动数量:1，未完成：列举失败（503），其余未处理' }, 'error'],
  ] as const)('the move toast takes its tone from the result: %s', async (_n, r, tone) => {
    const { root, state, actions } = await opened({ TransferPairs: { ...emptyReport(), ...r } });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_move');
    await root.openFolder('B', 'x/');
    await actions.runMenu('menu_move_this');
    expect(state.toast).toMatchObject({ msg: r.text, tone });
  });

  // A folder moved into another bucket where two files are archived and not restored: the report
  // offers 解冻后继续, which queues exactly those files to their own destinations.
  it.each([
    ['accepted', true],
    ['declined', false],
  ] as const)('files refused as archived offer 解冻后继续: %s', async (_n, accept) => {
    const frozen = {
      ...emptyReport(),
      done: 1,
      refused: 3,
      text: '成功移动数量:1，失败数量:3，首个错误:archive unrestored',
      failures: [
        { key: 'd/sub/x.bin', error: 'archive unrestored' },
        { key: 'd/sub/y/z.bin', error: 'archive unrestored' },
        { key: 'd/sub/gone', error: 'no such file or directory' },
      ],
    };
    const { host, root, state, actions, questions } = await opened({ TransferPairs: frozen, ContinueTransferAfterRestore: null }, accept);
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_move');
    await root.openFolder('B', 'x/');
    host.calls.length = 0;
    await actions.runMenu('menu_move_this');
    expect(questions.at(-1)).toContain('解冻后继续');
    expect(questions.at(-1)).toContain('2 个文件');
    const queued = host.calls.filter((c) => c[0] === 'ContinueTransferAfterRestore');
    if (!accept) {
      expect(queued).toEqual([]);
      expect(state.toast.msg).toBe(frozen.text);
      return;
    }
    expect(queued).toEqual([
      [
        'ContinueTransferAfterRestore',
        'move',
        'A',
        'B',
        [
          { source: 'd/sub/x.bin', target: 'x/sub/x.bin', overwrite: false },
          { source: 'd/sub/y/z.bin', target: 'x/sub/y/z.bin', overwrite: false },
        ],
        1,
      ],
    ]);
    expect(state.toast).toMatchObject({ msg: '已加入传输队列: 2 个文件解冻后继续移动', tone: 'ok' });
  });

  it('a refused 解冻后继续 says why', async () => {
    const frozen = { ...emptyReport(), refused: 1, text: 'x', failures: [{ key: 'd/a.txt', error: 'archive unrestored' }] };
    const { root, state, actions } = await opened({
      TransferPairs: frozen,
      ContinueTransferAfterRestore: () => {
        throw new Error('未登录');
      },
    });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_copy');
    await root.openFolder('A', 'y/');
    await actions.runMenu('menu_copy_this');
    expect(state.toast).toMatchObject({ msg: '未登录', tone: 'error' });
  });

  it('a rename refused as archived says why and offers 解冻后继续 to the new name', async () => {
    const frozen = { ...emptyReport(), refused: 1, text: '成功移动数量:0，失败数量:1，首个错误:archive unrestored', failures: [{ key: 'd/a.txt', error: 'archive unrestored' }] };
    const { host, state, actions, questions } = await opened({ TransferPairs: frozen, ContinueTransferAfterRestore: null });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    state.inputVal = 'c.txt';
    await actions.confirmRename();
    expect(questions.at(-1)).toBe('1 个文件是归档存储，尚未解冻，未能移动。解冻后继续？');
    expect(host.calls.filter((c) => c[0] === 'ContinueTransferAfterRestore')).toEqual([
      ['ContinueTransferAfterRestore', 'move', 'A', 'A', [{ source: 'd/a.txt', target: 'd/c.txt', overwrite: false }], 1],
    ]);
    expect(state.toast).toMatchObject({ msg: '已加入传输队列: 1 个文件解冻后继续移动', tone: 'ok' });
  });

  it('a rename of a key that is gone says why, in the service\'s words', async () => {
    const gone = { ...emptyReport(), text: '成功移动数量:0，失败数量:1，首个错误:no such file or directory', refused: 1, failures: [{ key: 'd/a.txt', error: 'no such file or directory' }] };
    const { state, actions } = await opened({ TransferPairs: gone });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    state.inputVal = 'c.txt';
    await actions.confirmRename();
    expect(state.toast).toMatchObject({ msg: 'no such file or directory', tone: 'error' });
  });

  it('cancel leaves the pending action and unticks', async () => {
    const { host, state, actions } = await opened();
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_copy');
    await actions.runMenu('menu_cancel_copy');
    expect(state.copySelect).toEqual([]);
    expect(state.selectedPaths).toEqual([]);
    expect(state.activeMenus).toEqual(BROWSE);
    expect(host.calls).toEqual([]);
  });
});

describe('other buttons', () => {
  it('upload and download pass the bucket with the folder or the ticked keys, a download with the listed sizes', async () => {
    const { host, actions } = await opened({ DownloadListed: '' });
    actions.toggleTick('d/a.txt');
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_download');
    await actions.runMenu('menu_upload');
    expect(host.calls).toEqual([
      ['DownloadListed', 'A', ['d/a.txt', 'd/sub/'], [1, 0]],
      ['Upload', 'A', 'd/'],
    ]);
  });

  it.each([
    ['all queued', '', '', ''],
    ['a missing path', '未能上传 /tmp/gone.txt: 不存在', '未能上传 /tmp/gone.txt: 不存在', 'error'],
    ['some queued', '已加入上传队列 2 个文件；未能上传 a.txt: 不是完整路径', '已加入上传队列 2 个文件；未能上传 a.txt: 不是完整路径', 'warn'],
  ])('an upload answer is shown: %s', async (_name, answer, shown, tone) => {
    const { state, actions } = await opened({ Upload: answer });
    await actions.runMenu('menu_upload');
    expect(state.bottomMsg).toBe(shown);
    if (shown !== '') expect(state.toast).toMatchObject({ msg: shown, tone });
  });

  it.each([
    ['all queued', '', '', ''],
    [
      'a folder not listed',
      '已加入下载队列 1 个文件；未能读取文件夹 d/x/: 503',
      '已加入下载队列 1 个文件；未能读取文件夹 d/x/: 503',
      'warn',
    ],
  ])('a download answer is shown: %s', async (_name, answer, shown, tone) => {
    const { state, actions } = await opened({ DownloadListed: answer });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_download');
    expect(state.bottomMsg).toBe(shown);
    if (shown !== '') expect(state.toast).toMatchObject({ msg: shown, tone });
  });

  // The toolbar's button syncs the folder shown; a folder row's menu entry syncs that row's folder.
  it.each([
    ['the toolbar, nothing ticked', [], 'menu_sync', 'd/'],
    ['the toolbar, a folder ticked', ['d/sub/'], 'menu_sync', 'd/'],
    ["a folder row's menu", ['d/sub/'], 'menu_sync_folder', 'd/sub/'],
  ] as const)('sync from %s opens on %s', async (_name, ticked, id, want) => {
    const { state, actions } = await opened();
    // a dialog opened before on another folder leaves nothing behind
    state.syncPrefix = 'elsewhere/';
    for (const key of ticked) actions.toggleTick(key);
    await actions.runMenu(id);
    expect(state.modals.sync).toBe(true);
    expect(state.syncPrefix).toBe(want);
  });

  it('a folder entry with no single folder row ticked opens nothing', async () => {
    const { state, actions } = await opened();
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_sync_folder');
    expect(state.modals.sync).toBe(false);
  });

  it.each([
    ['d/b.png', true, ''],
    ['d/a.txt', true, ''],
    ['d/c.svg', false, '暂不支持该格式'],
  ])('previewing %s', async (key, opens, toast) => {
    const { state, actions } = await opened();
    actions.previewRequest(key);
    expect(state.modals.preview).toBe(opens);
    expect(state.previewPath).toBe(opens ? key : '');
    expect(state.toast.msg).toBe(toast);
  });
});

describe('a name that tells no kind', () => {
  const MiB = 1024 * 1024;
  it.each([
    ['small UTF-8 text', 40, { status: 200, text: 'PORT=8080\n名字=值\n' }, true],
    ['an empty object', 0, { status: 200, text: '' }, true],
    ['bytes that were not UTF-8', 40, { status: 200, text: 'GIF89a\uFFFD\uFFFD' }, false],
    ['NUL bytes', 40, { status: 200, text: 'a\0b' }, false],
    ['an error answer', 40, { status: 404, text: 'not found' }, false],
    ['a failed fetch', 40, { status: 0, text: 'timeout' }, false],
    ['too large to look into', MiB + 1, { status: 200, text: 'text' }, false],
  ])('%s', async (_, size, content, opens) => {
    const { host, state, actions } = await opened({ SourceShare: 'http://h/d/LICENSE', GetFileContentStatus: content });
    state.details['d/LICENSE'] = { key: 'd/LICENSE', size, putTime: 1, mimeType: 'application/octet-stream', type: 0, hash: 'h' };
    actions.previewRequest('d/LICENSE');
    await new Promise((r) => setTimeout(r, 0));
    expect(state.modals.preview).toBe(opens);
    expect(state.previewPath).toBe(opens ? 'd/LICENSE' : '');
    expect(state.toast.msg).toBe(opens ? '' : '暂不支持该格式');
    expect(host.ops()).toEqual(size > MiB ? [] : ['SourceShare', 'GetFileContentStatus']);
  });

  it('a name of a kind known not to be text is not looked into, even when small', async () => {
    const { host, state, actions } = await opened({ SourceShare: 'http://h/x', GetFileContentStatus: { status: 200, text: 'PK' } });
    state.details['d/a.zip'] = { key: 'd/a.zip', size: 2, putTime: 1, mimeType: '', type: 0, hash: 'h' };
    actions.previewRequest('d/a.zip');
    await new Promise((r) => setTimeout(r, 0));
    expect(state.modals.preview).toBe(false);
    expect(state.toast.msg).toBe('暂不支持该格式');
    expect(host.ops()).toEqual([]);
  });

  it('a later click wins over a look still under way', async () => {
    const answer = deferred<unknown>();
    const { state, actions } = await opened({ SourceShare: 'http://h/d/LICENSE', GetFileContentStatus: () => answer.promise });
    state.details['d/LICENSE'] = { key: 'd/LICENSE', size: 5, putTime: 1, mimeType: '', type: 0, hash: 'h' };
    actions.previewRequest('d/LICENSE');
    actions.previewRequest('d/a.txt');
    answer.resolve({ status: 200, text: 'hello' });
    await new Promise((r) => setTimeout(r, 0));
    expect(state.previewPath).toBe('d/a.txt');
  });
});

describe('the selection is what is shown', () => {
  it('rows being replaced take no ticks, no select-all and no clicks; new rows come unticked', async () => {
    const answer = deferred<unknown>();
    const { host, root, state, actions } = await opened();
    host.answers.ListPage = () => answer.promise;
    const loading = root.openFolder('B', 'x/');
    actions.toggleTick('d/a.txt');
    actions.changeSelectAll(true);
    actions.rowClick('d/sub/');
    actions.rowClick('d/a.txt');
    expect(state.selectedPaths).toEqual([]);
    expect(state.modals.preview).toBe(false);
    answer.resolve(listPages({ 'x/': ['x/a.txt'] })('B', 'x/', ''));
    await loading;
    expect(state.flist).toEqual(['x/a.txt']);
    expect(state.selectedPaths).toEqual([]);
    expect(host.ops()).toEqual(['ListPage']);
  });

  it.each([
    ['folder, single click', 'd/sub/', 1, [['ListPage', 'A', 'd/sub/', '']]],
    ['folder, second click of a double click', 'd/sub/', 2, []],
    ['file, single click', 'd/b.png', 1, []],
  ])('%s', async (_n, key, detail, calls) => {
    const { host, state, actions } = await opened();
    actions.rowClick(key, detail);
    expect(host.calls).toEqual(calls);
    expect(state.modals.preview).toBe(detail === 1 && !key.endsWith('/'));
  });

  it('a double click on a folder opens it and stays there', async () => {
    const { host, state, actions } = await opened();
    host.answers.ListPage = listPages({ 'd/sub/': ['d/sub/z.txt'] });
    actions.rowClick('d/sub/', 1);
    actions.upRowClick(2);
    actions.rowClick('d/sub/', 2);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r));
    expect(state.currentPrefix).toBe('d/sub/');
    expect(state.flist).toEqual(['d/sub/z.txt']);
    expect(host.ops()).toEqual(['ListPage']);
  });

  it('the rename dialog renames its key after a refresh cleared the ticks', async () => {
    const { host, root, state, actions } = await opened({ TransferPairs: allDone });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    await root.refreshFolder();
    expect(state.selectedPaths).toEqual([]);
    state.inputVal = 'c.txt';
    await actions.confirmRename();
    expect(host.calls).toContainEqual(['TransferPairs', 'move', 'A', 'A', [{ source: 'd/a.txt', target: 'd/c.txt', overwrite: false }]]);
  });

  it('the share dialog keeps its keys when the view refreshes behind it', async () => {
    const { root, state, actions } = await opened();
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_share');
    await root.refreshFolder();
    expect(state.modals.share).toBe(true);
    expect(state.sharePaths).toEqual(['d/a.txt']);
  });
});

describe('actions on a whole folder', () => {
  const many = Array.from({ length: 1500 }, (_, i) => `m/${String(i).padStart(4, '0')}.txt`);

  async function wholeFolder(answers: Record<string, unknown> = {}, confirmAnswer = true) {
    const s = setup({ ListPage: listPages({ 'm/': ['m/', 'm/sub/', ...many] }), ...answers }, confirmAnswer);
    await s.root.openFolder('A', 'm/');
    s.host.calls.length = 0;
    s.actions.changeSelectAll(true);
    return s;
  }

  it('select-all + delete lists the rest, asks with the whole count and deletes every key', async () => {
    const { host, deleteQuestions, state, actions } = await wholeFolder({ DeleteKeys: deleted, GetTransferSettings: { trashKeepDays: 30 } });
    expect(state.selectedPaths).toHaveLength(999);
    await actions.runMenu('menu_delete');
    expect(deleteQuestions.map((q) => q.keys)).toEqual([['m/sub/', ...many]]);
    expect(host.calls.find((c) => c[0] === 'MeasurePaths')![2]).toEqual(['m/sub/', ...many]);
    const del = host.calls.find((c) => c[0] === 'DeleteKeys')!;
    expect(del[2]).toEqual(['m/sub/', ...many]);
    expect(state.toast.msg).toBe('已删除: 1501');
  });

  type Setup = Awaited<ReturnType<typeof wholeFolder>>;
  it.each([
    ['menu_download', (s: Setup) => s.host.calls.find((c) => c[0] === 'DownloadListed')![2] as string[]],
    ['menu_share', (s: Setup) => s.state.sharePaths],
    ['menu_move', (s: Setup) => s.state.moveSelect[0]!.paths],
  ] as const)('select-all + %s acts on every key', async (menu, keysOf) => {
    const s = await wholeFolder({ DownloadListed: null });
    s.actions.toggleTick('m/sub/');
    await s.actions.runMenu(menu);
    const keys = keysOf(s);
    expect(keys).toHaveLength(1500);
    expect(keys).not.toContain('m/sub/');
  });

  it('when the rest cannot be listed nothing is deleted', async () => {
    const pages = listPages({ 'm/': many });
    const { host, state, actions, deleteQuestions } = await wholeFolder({
      ListPage: (b: unknown, p: unknown, m: unknown) => (m === '' ? pages(b, p, m) : Promise.reject(new Error('503'))),
    });
    await actions.runMenu('menu_delete');
    expect(deleteQuestions).toEqual([]);
    expect(host.ops()).not.toContain('DeleteKeys');
    expect(state.toast).toMatchObject({ msg: '未能读取整个文件夹，操作未执行', tone: 'error' });
  });
});

describe('no silent overwrite', () => {
  const existingIn = (keys: string[]) => (_b: unknown, asked: unknown) =>
    keys.filter((k) => (asked as string[]).some((a) => k === a || (a.endsWith('/') && k.startsWith(a))));

  it.each([
    ['overwrite', [['TransferPairs', 'move', 'A', 'A', [{ source: 'd/a.txt', target: 'd/b.png', overwrite: true }]]], '重命名成功'],
    ['keepBoth', [['TransferPairs', 'move', 'A', 'A', [{ source: 'd/a.txt', target: 'd/b (1).png', overwrite: false }]]], '重命名成功'],
    ['skip', [], '已跳过 1 个已存在的文件'],
  ] as const)('rename onto an existing file, %s', async (choice, sent, toast) => {
    const { host, state, actions, conflicts } = await opened(
      { TransferPairs: allDone, ExistingKeys: existingIn(['d/b.png']) },
      true,
      [{ choice, all: false }],
    );
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    state.inputVal = 'b.png';
    await actions.confirmRename();
    expect(conflicts).toEqual([{ target: 'd/b.png', collisions: 1, remaining: 0 }]);
    expect(host.calls.filter((c) => c[0] === 'TransferPairs')).toEqual(sent);
    expect(state.toast.msg).toBe(toast);
    expect(state.modals.rename).toBe(false);
  });

  it('a cancelled conflict sends nothing and keeps the rename dialog', async () => {
    const { host, state, actions } = await opened({ ExistingKeys: existingIn(['d/b.png']) }, true, [null]);
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_rename');
    state.inputVal = 'b.png';
    await actions.confirmRename();
    expect(host.ops()).toEqual(['ExistingKeys']);
    expect(state.modals.rename).toBe(true);
  });

  it('copy of files and a folder across buckets with "skip" for all', async () => {
    const { host, root, state, actions } = await opened(
      {
        TransferPairs: allDone,
        ExistingKeys: (b: unknown, asked: unknown) =>
          existingIn(b === 'A' ? ['d/sub/', 'd/sub/one.txt', 'd/sub/two.txt'] : ['x/a.txt', 'x/sub/one.txt'])(b, asked),
      },
      true,
      [{ choice: 'skip', all: true }],
    );
    actions.changeSelectAll(true);
    await actions.runMenu('menu_copy');
    await root.openFolder('B', 'x/');
    await actions.runMenu('menu_copy_this');
    expect(host.calls.find((c) => c[0] === 'TransferPairs')).toEqual([
      'TransferPairs',
      'copy',
      'A',
      'B',
      [
        { source: 'd/sub/two.txt', target: 'x/sub/two.txt', overwrite: false },
        { source: 'd/b.png', target: 'x/b.png', overwrite: false },
      ],
    ]);
    expect(state.bottomMsg).toBe('已跳过 2 个已存在的文件');
    expect(state.copySelect).toEqual([]);
  });

  it.each([
    ['move', 'd/sub/', 'd/sub/', '不能移动到自身或其子文件夹'],
    ['copy', 'd/sub/', 'd/sub/deeper/', '不能复制到自身或其子文件夹'],
  ] as const)('a folder %s into itself (%s into %s) is refused before anything is sent', async (kind, key, into, text) => {
    const { host, root, state, actions } = await opened();
    actions.toggleTick(key);
    await actions.runMenu(kind === 'move' ? 'menu_move' : 'menu_copy');
    await root.openFolder('A', into);
    host.calls.length = 0;
    await actions.runMenu(kind === 'move' ? 'menu_move_this' : 'menu_copy_this');
    expect(host.calls).toEqual([]);
    expect(state.toast).toMatchObject({ msg: text, tone: 'error' });
    expect((kind === 'move' ? state.moveSelect : state.copySelect)[0]?.paths).toEqual([key]);
  });

  it('renaming a folder to a path inside itself is refused', async () => {
    const { host, state, actions } = await opened();
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_rename');
    state.inputVal = 'sub/inner';
    await actions.confirmRename();
    expect(host.calls).toEqual([]);
    expect(state.toast.msg).toBe('不能移动到自身或其子文件夹');
    expect(state.modals.rename).toBe(true);
  });
});
