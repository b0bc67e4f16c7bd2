import { describe, expect, it } from 'vitest';
import { createRoot } from './root_state';
import { createBrowserActions, DELETE_QUESTION } from './browser_actions';
import { fakeCall, memoryStorage } from './testing/fake_host';

const BROWSE = ['menu_upload', 'menu_mkdir', 'menu_screen'];

function setup(answers: Record<string, unknown> = {}, confirmAnswer = true) {
  const host = fakeCall({ Get_dirlist: { dirs: ['d/sub/'], files: ['d/a.txt', 'd/b.png'] }, ...answers });
  const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: () => undefined });
  const questions: string[] = [];
  const actions = createBrowserActions({
    root,
    call: host.call,
    confirm: (q) => {
      questions.push(q);
      return confirmAnswer;
    },
  });
  return { host, root, state: root.state, actions, questions };
}

async function opened(answers: Record<string, unknown> = {}, confirmAnswer = true) {
  const s = setup(answers, confirmAnswer);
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
    expect(state.activeMenus).toEqual(['menu_copy', 'menu_move', 'menu_delete', ...BROWSE]);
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
    ['notes', 'd/notes/'],
    ['a.b', 'd/a.b'],
    ['  v1.2 ', 'd/v1.2'],
  ])('%j creates %j, toasts the answer and refreshes', async (name, key) => {
    const { host, state, actions } = await opened({ CreateFolder: '创建完成' });
    state.modals.mkdir = true;
    state.inputVal = name;
    await actions.confirmMkdir();
    expect(host.calls).toEqual([
      ['CreateFolder', 'A', key],
      ['Get_dirlist', 'A', 'd/'],
    ]);
    expect(state.toast.msg).toBe('创建完成');
    expect(state.modals.mkdir).toBe(false);
    expect(state.inputVal).toBe('');
  });

  it('a blank name does nothing and keeps the dialog', async () => {
    const { host, state, actions } = await opened();
    state.modals.mkdir = true;
    state.inputVal = '   ';
    await actions.confirmMkdir();
    expect(host.calls).toEqual([]);
    expect(state.modals.mkdir).toBe(true);
  });
});

describe('rename', () => {
  it.each([
    ['d/a.txt', 'a.txt', 'c.txt', 'd/c.txt'],
    ['d/sub/', 'sub', 'pics', 'd/pics/'],
  ])('%s opens with %j and becomes %s', async (key, shown, name, target) => {
    const { host, state, actions } = await opened({ Rename: '重命名成功' });
    actions.toggleTick(key);
    await actions.runMenu('menu_rename');
    expect(state.modals.rename).toBe(true);
    expect(state.inputVal).toBe(shown);
    state.inputVal = name;
    await actions.confirmRename();
    expect(host.calls[0]).toEqual(['Rename', 'A', key, 'A', target]);
    expect(state.toast.msg).toBe('重命名成功');
    expect(state.modals.rename).toBe(false);
  });
});

describe('delete', () => {
  it('declined: nothing is sent', async () => {
    const { host, actions, questions } = await opened({}, false);
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(questions).toEqual([DELETE_QUESTION]);
    expect(host.calls).toEqual([]);
  });

  it('accepted: deletes the ticked keys and toasts the count', async () => {
    const { host, state, actions } = await opened({ Delete: '2' });
    actions.toggleTick('d/sub/');
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_delete');
    expect(host.calls[0]).toEqual(['Delete', 'A', ['d/sub/', 'd/a.txt']]);
    expect(state.toast.msg).toBe('已删除: 2');
    expect(host.calls[1]).toEqual(['Get_dirlist', 'A', 'd/']);
  });
});

describe('move and copy', () => {
  it('a move started in one bucket lands in the folder opened in another', async () => {
    const { host, root, state, actions } = await opened({ BatchMove: '成功移动数量:2' });
    actions.toggleTick('d/sub/');
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_move');
    expect(state.moveSelect).toEqual([{ bucket: 'A', paths: ['d/sub/', 'd/a.txt'] }]);
    expect(state.activeMenus).toEqual(['menu_move_this', 'menu_cancel']);

    await root.openFolder('B', 'x/');
    actions.toggleTick('d/b.png');
    expect(state.activeMenus).toEqual(['menu_move_this', 'menu_cancel']);

    host.calls.length = 0;
    await actions.runMenu('menu_move_this');
    expect(host.calls[0]).toEqual(['BatchMove', 'A', 'B', { 'd/sub/': 'x/sub', 'd/a.txt': 'x/a.txt' }]);
    expect(state.toast.msg).toBe('成功移动数量:2');
    expect(state.moveSelect).toEqual([]);
    expect(state.activeMenus).toEqual(BROWSE);
    expect(host.calls[1]).toEqual(['Get_dirlist', 'B', 'x/']);
  });

  it('copy here at the root maps to bare names', async () => {
    const { host, root, state, actions } = await opened({ BatchCopy: '成功复制数量:1' });
    actions.toggleTick('d/sub/');
    await actions.runMenu('menu_copy');
    expect(state.activeMenus).toEqual(['menu_copy_this', 'menu_cancel_copy']);
    await root.openFolder('A', '');
    host.calls.length = 0;
    await actions.runMenu('menu_copy_this');
    expect(host.calls[0]).toEqual(['BatchCopy', 'A', 'A', { 'd/sub/': 'sub' }]);
    expect(state.copySelect).toEqual([]);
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
  it('upload and download pass the bucket with the folder or the ticked keys', async () => {
    const { host, actions } = await opened({ Download: '' });
    actions.toggleTick('d/a.txt');
    await actions.runMenu('menu_download');
    await actions.runMenu('menu_upload');
    expect(host.calls).toEqual([
      ['Download', 'A', ['d/a.txt']],
      ['Upload', 'A', 'd/'],
    ]);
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
