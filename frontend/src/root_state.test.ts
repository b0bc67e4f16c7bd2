import { describe, expect, it } from 'vitest';
import { createRoot } from './root_state';
import { nextTick } from 'vue';
import { deferred, fakeCall, listPages, memoryStorage } from './testing/fake_host';

const noTimer = () => undefined;
const BUCKETS = [
  { name: 'photos', private: 0 },
  { name: 'vault', private: 1 },
];

function signedInHost(extra: Record<string, unknown> = {}) {
  return fakeCall({
    LoadSecretKey: 'sk1',
    AKSK: true,
    Get_bucket: BUCKETS,
    ListPage: listPages({ '': ['a/', 'f.txt'] }),
    ...extra,
  });
}

describe('signIn', () => {
  it('with nothing stored asks for keys and calls only LoadSecretKey', async () => {
    const host = fakeCall({ LoadSecretKey: '' });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.signIn();
    expect(host.ops()).toEqual(['LoadSecretKey']);
    expect(root.state.authMsg).toBe('需要提供访问秘钥');
    expect(root.state.modals.auth).toBe(true);
  });

  it.each([
    // the access key is remembered; only a missing or refused secret key brings the dialog
    ['no secret stored', '', false, 'ak1'],
    ['a secret the service refuses', 'sk-old', false, 'ak1'],
    ['good keys', 'sk1', true, 'ak1'],
  ])('after a restart with %s the dialog holds the remembered access key', async (_n, sk, accepted, shown) => {
    const host = fakeCall({ LoadSecretKey: sk, AKSK: accepted, Get_bucket: [] });
    const root = createRoot({ call: host.call, storage: memoryStorage({ 'qiniu-ak': 'ak1' }), setTimer: noTimer });
    expect(root.state.signedIn).toBe(false);
    await root.signIn();
    expect(root.state.ak).toBe(shown);
    expect(root.state.modals.auth).toBe(!accepted);
    expect(root.state.signedIn).toBe(accepted);
  });

  it('with a stored secret but no access key asks for keys without checking them', async () => {
    const host = signedInHost();
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.signIn();
    expect(host.ops()).toEqual(['LoadSecretKey']);
    expect(root.state.modals.auth).toBe(true);
  });

  it('with good keys closes the dialog and opens the first bucket', async () => {
    const host = signedInHost();
    const root = createRoot({ call: host.call, storage: memoryStorage({ 'qiniu-ak': 'ak1' }), setTimer: noTimer });
    root.state.modals.auth = true;
    await root.signIn();
    expect(host.calls).toEqual([['LoadSecretKey'], ['AKSK', 'ak1', 'sk1'], ['Get_bucket'], ['ListPage', 'photos', '', '']]);
    expect(root.state.modals.auth).toBe(false);
    expect(root.state.buckets).toEqual(BUCKETS);
    expect(root.state.currentBucket).toBe('photos');
    expect(root.state.rlist).toEqual(['a/']);
    expect(root.state.flist).toEqual(['f.txt']);
  });

  it.each([
    ['answers false', false],
    ['is rejected', () => Promise.reject(new Error('bridge gone'))],
  ])('when AKSK %s the dialog shows the check failure', async (_n, answer) => {
    const host = signedInHost({ AKSK: answer });
    const root = createRoot({ call: host.call, storage: memoryStorage({ 'qiniu-ak': 'ak1' }), setTimer: noTimer });
    await root.signIn();
    expect(root.state.authMsg).toBe('AK/SK 校验失败');
    expect(root.state.modals.auth).toBe(true);
    expect(host.ops()).not.toContain('Get_bucket');
  });

  it('an account without buckets opens nothing', async () => {
    const host = signedInHost({ Get_bucket: [] });
    const root = createRoot({ call: host.call, storage: memoryStorage({ 'qiniu-ak': 'ak1' }), setTimer: noTimer });
    await root.signIn();
    expect(host.ops()).toEqual(['LoadSecretKey', 'AKSK', 'Get_bucket']);
    expect(root.state.modals.auth).toBe(false);
    expect(root.state.currentBucket).toBe('');
  });

  it('moves an old "qiniu-sk" into the protected store and removes it', async () => {
    const host = signedInHost();
    const storage = memoryStorage({ 'qiniu-ak': 'ak1', 'qiniu-sk': 'old-sk' });
    const root = createRoot({ call: host.call, storage, setTimer: noTimer });
    await root.signIn();
    expect(host.calls.slice(0, 2)).toEqual([['SaveSecretKey', 'old-sk'], ['AKSK', 'ak1', 'old-sk']]);
    expect(host.ops()).not.toContain('LoadSecretKey');
    expect(storage.data.has('qiniu-sk')).toBe(false);
  });

  it('keeps "qiniu-sk" when the move fails but still signs in with it', async () => {
    const host = signedInHost({ SaveSecretKey: () => Promise.reject(new Error('locked')) });
    const storage = memoryStorage({ 'qiniu-ak': 'ak1', 'qiniu-sk': 'old-sk' });
    const root = createRoot({ call: host.call, storage, setTimer: noTimer });
    await root.signIn();
    expect(storage.data.get('qiniu-sk')).toBe('old-sk');
    expect(host.calls).toContainEqual(['AKSK', 'ak1', 'old-sk']);
    expect(root.state.modals.auth).toBe(false);
  });
});

describe('saveKeys', () => {
  it.each([
    ['', 'sk'],
    ['ak', ''],
  ])('does nothing with a field empty (%j, %j)', async (ak, sk) => {
    const host = signedInHost();
    const storage = memoryStorage();
    const root = createRoot({ call: host.call, storage, setTimer: noTimer });
    Object.assign(root.state, { ak, sk });
    await root.saveKeys();
    expect(host.calls).toEqual([]);
    expect(storage.data.size).toBe(0);
  });

  it('stores the keys untrimmed, then signs in with the keys typed', async () => {
    const host = signedInHost({ LoadSecretKey: '' });
    const storage = memoryStorage();
    const root = createRoot({ call: host.call, storage, setTimer: noTimer });
    Object.assign(root.state, { ak: ' ak2 ', sk: ' sk2 ' });
    root.state.modals.auth = true;
    await root.saveKeys();
    expect(storage.data.get('qiniu-ak')).toBe(' ak2 ');
    expect(host.calls.slice(0, 2)).toEqual([['SaveSecretKey', ' sk2 '], ['AKSK', ' ak2 ', ' sk2 ']]);
    expect(root.state.modals.auth).toBe(false);
    expect(root.state.keyNotice).toBe('');
    expect(root.state.sk).toBe('');
  });

  it('a keyring that cannot keep the key still signs in, and says why once', async () => {
    const reason = 'Cannot autolaunch D-Bus without X11 $DISPLAY';
    const host = signedInHost({ SaveSecretKey: () => Promise.reject(new Error(reason)), LoadSecretKey: '' });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { ak: 'ak1', sk: 'sk1' });
    root.state.modals.auth = true;
    await root.saveKeys();
    expect(host.calls).toContainEqual(['AKSK', 'ak1', 'sk1']);
    expect(root.state.modals.auth).toBe(false);
    expect(root.state.currentBucket).toBe('photos');
    expect(root.state.keyNotice).toBe(reason);
  });

  it('keys the service refuses bring no notice about the keyring', async () => {
    const host = signedInHost({ SaveSecretKey: () => Promise.reject(new Error('locked')), AKSK: false });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { ak: 'a', sk: 's' });
    await root.saveKeys();
    expect(root.state.authMsg).toBe('AK/SK 校验失败');
    expect(root.state.modals.auth).toBe(true);
    expect(root.state.keyNotice).toBe('');
  });
});

const page = (files: string[], dirs: string[] = [], marker = '') => ({
  dirs,
  files: files.map((key) => ({ key, size: 1, putTime: 1, mimeType: '', type: 0, hash: '' })),
  marker,
});

describe('openFolder', () => {
  it('the latest request wins whatever order the answers come in', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const pending = [first, second];
    const host = fakeCall({ ListPage: () => pending.shift()!.promise });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    const a = root.openFolder('b', 'one/');
    const b = root.openFolder('b', 'two/');
    second.resolve(page(['two/x.txt']));
    await b;
    first.resolve(page(['one/y.txt']));
    await a;
    expect(root.state.currentPrefix).toBe('two/');
    expect(root.state.flist).toEqual(['two/x.txt']);
    expect(root.state.folder).toMatchObject({ prefix: 'two/', loading: false });
  });

  it('keeps old rows untickable while loading and starts the new rows unticked', async () => {
    const answer = deferred<unknown>();
    const host = fakeCall({ ListPage: () => answer.promise });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { flist: ['old.txt'], selectedPaths: ['old.txt'], selectAll: true });
    const done = root.openFolder('b', 'd/');
    expect(root.state.selectedPaths).toEqual([]);
    expect(root.state.selectAll).toBe(false);
    expect(root.state.flist).toEqual(['old.txt']);
    expect(root.state.folder.loading).toBe(true);
    answer.resolve(page(['d/', 'd/n.txt']));
    await done;
    expect(root.state.flist).toEqual(['d/n.txt']);
    expect(root.state.rlist).toEqual([]);
    expect(root.state.folder).toMatchObject({ bucket: 'b', prefix: 'd/', loading: false, error: '', marker: '' });
  });

  it('a failed listing shows its error with no rows, and a retry lists again', async () => {
    let fail = true;
    const host = fakeCall({
      ListPage: () => (fail ? Promise.reject(new Error('401 bad token')) : page(['n.txt'])),
    });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { flist: ['stale'], rlist: ['stale/'] });
    await root.openFolder('b', '');
    expect(root.state.flist).toEqual([]);
    expect(root.state.rlist).toEqual([]);
    expect(root.state.folder.error).toBe('401 bad token');
    fail = false;
    await root.refreshFolder();
    expect(root.state.folder.error).toBe('');
    expect(root.state.flist).toEqual(['n.txt']);
  });

  it('the footer message of one folder does not follow into another', async () => {
    const host = fakeCall({ ListPage: page([]) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('b', 'a/');
    root.handlers.showMsg('上传成功: a.png');
    await root.refreshFolder();
    expect(root.state.bottomMsg).toBe('上传成功: a.png');
    await root.openFolder('b', 'c/');
    expect(root.state.bottomMsg).toBe('');
  });

  it.each([
    ['a/b/', 'a/'],
    ['a/', ''],
  ])('goUp from %j opens %j', async (from, to) => {
    const host = fakeCall({ ListPage: page([]) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { currentBucket: 'b', currentPrefix: from });
    await root.goUp();
    expect(host.calls).toEqual([['ListPage', 'b', to, '']]);
  });
});

describe('whole folders', () => {
  const keys = (n: number) => Array.from({ length: n }, (_, i) => `many/${String(i).padStart(4, '0')}.txt`);

  it.each([1500, 2500])('%i objects are listed page by page and whole', async (n) => {
    const host = fakeCall({ ListPage: listPages({ 'many/': ['many/', 'many/sub/', ...keys(n)] }) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('b', 'many/');
    expect(root.state.flist.length + root.state.rlist.length).toBe(999);
    expect(root.state.folder.marker).not.toBe('');
    expect(await root.loadWholeFolder()).toBe(true);
    expect(root.state.rlist).toEqual(['many/sub/']);
    expect(root.state.flist).toEqual(keys(n));
    expect(host.calls.map((c) => c[3])).toEqual(['', '1000', '2000'].slice(0, Math.ceil((n + 2) / 1000)));
  });

  it('with select-all, entries of later pages are ticked as they arrive', async () => {
    const host = fakeCall({ ListPage: listPages({ 'many/': keys(1500) }) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('b', 'many/');
    root.state.selectAll = true;
    root.state.selectedPaths = root.state.flist.filter((k) => k !== 'many/0001.txt');
    await root.loadMore();
    expect(root.state.selectedPaths).toHaveLength(1499);
    expect(root.state.selectedPaths).not.toContain('many/0001.txt');
  });

  it('a failed further page keeps the rows listed and can be tried again', async () => {
    let failNext = false;
    const pages = listPages({ 'many/': keys(1500) });
    const host = fakeCall({
      ListPage: (b: unknown, p: unknown, m: unknown) => (failNext ? Promise.reject(new Error('503 busy')) : pages(b, p, m)),
    });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('b', 'many/');
    failNext = true;
    expect(await root.loadWholeFolder()).toBe(false);
    expect(root.state.folder).toMatchObject({ moreError: '503 busy', loadingMore: false, marker: '1000' });
    expect(root.state.flist).toHaveLength(1000);
    failNext = false;
    expect(await root.loadWholeFolder()).toBe(true);
    expect(root.state.flist).toHaveLength(1500);
  });

  it('a page that answers after another folder was opened is dropped', async () => {
    const late = deferred<unknown>();
    const pages = listPages({ 'many/': keys(1500), 'x/': ['x/a.txt'] });
    const host = fakeCall({
      ListPage: (b: unknown, p: unknown, m: unknown) => (m === '1000' ? late.promise : pages(b, p, m)),
    });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('b', 'many/');
    const more = root.loadWholeFolder();
    await root.openFolder('b', 'x/');
    late.resolve(pages('b', 'many/', '1000'));
    expect(await more).toBe(false);
    expect(root.state.flist).toEqual(['x/a.txt']);
  });
});

describe('events', () => {
  it('showMsg, showToast and showAuth reach the footer, toast and dialog', () => {
    const root = createRoot({ call: fakeCall().call, storage: memoryStorage(), setTimer: noTimer });
    root.handlers.showMsg('上传成功: a.png');
    root.handlers.showToast({ text: '已加入上传队列', tone: 'ok' });
    root.handlers.showAuth('bad token');
    expect(root.state.bottomMsg).toBe('上传成功: a.png');
    expect(root.state.toast).toMatchObject({ msg: '已加入上传队列', visible: true, tone: 'ok' });
    root.handlers.showToast('保存成功');
    expect(root.state.toast).toMatchObject({ msg: '保存成功', visible: true, tone: 'warn' });
    expect(root.state).toMatchObject({ authMsg: 'bad token', modals: { auth: true } });
  });

  it('refreshes the folder shown once per payload in which an upload finished', async () => {
    const host = fakeCall({ ListPage: page([]) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { currentBucket: 'b', currentPrefix: 'p/' });
    const up = (id: string, status: string) => ({ id, type: 'upload', status });
    root.handlers.TransferUpdate(null);
    root.handlers.TransferUpdate([up('1', 'running'), { id: '2', type: 'download', status: 'done' }]);
    expect(host.calls).toEqual([]);
    root.handlers.TransferUpdate([up('1', 'done'), up('3', 'done')]);
    expect(host.calls).toEqual([['ListPage', 'b', 'p/', '']]);
    root.handlers.TransferUpdate([up('1', 'done'), up('3', 'done')]);
    expect(host.calls).toHaveLength(1);
  });

  it('an upload that finishes while signed out lists nothing: no folder is shown behind the dialog', async () => {
    const host = fakeCall({ ListPage: page([]) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    root.handlers.TransferUpdate([{ id: '1', type: 'upload', status: 'done' }]);
    expect(host.calls).toEqual([]);
    expect(root.state.folder.error).toBe('');
  });

  it('an upload finished in the transfer view is listed once on the way back', async () => {
    const host = fakeCall({ ListPage: page([]) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { currentBucket: 'b', currentPrefix: 'p/' });
    root.state.currentView = 'transfers';
    root.handlers.TransferUpdate([{ id: '1', type: 'upload', status: 'done' }]);
    await nextTick();
    expect(host.calls).toEqual([]);
    root.state.currentView = 'files';
    await nextTick();
    expect(host.calls).toEqual([['ListPage', 'b', 'p/', '']]);
    root.handlers.TransferUpdate([{ id: '1', type: 'upload', status: 'done' }]);
    root.state.currentView = 'transfers';
    await nextTick();
    root.state.currentView = 'files';
    await nextTick();
    expect(host.calls).toHaveLength(1);
  });
});

describe('noteMimeType', () => {
  it('a type changed in the details dialog shows in the row of the folder shown, nowhere else', async () => {
    const host = fakeCall({ ListPage: listPages({ 'd/': ['d/a.txt'] }) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'd/');
    root.noteMimeType('other', 'd/a.txt', 'text/x-other');
    root.noteMimeType('bk', 'd/gone.txt', 'text/x-gone');
    expect(root.state.details['d/a.txt']?.mimeType).toBe('text/plain');
    expect(root.state.details['d/gone.txt']).toBeUndefined();
    root.noteMimeType('bk', 'd/a.txt', 'text/x-demo; charset=utf-8');
    expect(root.state.details['d/a.txt']).toMatchObject({ mimeType: 'text/x-demo; charset=utf-8', size: 1 });
  });
});

describe('findInFolder', () => {
  const keys = (n: number) => Array.from({ length: n }, (_, i) => `many/file-${String(i).padStart(4, '0')}.txt`);

  it('finds what the filter finds, over every page of the folder, and the header keeps the folder', async () => {
    const host = fakeCall({ ListPage: listPages({ 'many/': ['many/x2499/', ...keys(2600)] }) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'many/');
    expect(await root.findInFolder('2499')).toEqual({ matches: 2, complete: true });
    // the folder's own listing, page after page, never a prefix query
    expect(host.calls.map((c) => c.slice(2))).toEqual([
      ['many/', ''],
      ['many/', '1000'],
      ['many/', '2000'],
    ]);
    expect(root.state.rlist).toEqual(['many/x2499/']);
    expect(root.state.flist).toEqual(keys(2600));
    expect(root.state.folder).toMatchObject({ marker: '', loading: false, findCut: false });
  });

  it('stops at the page cap and says it was cut short; the next Enter goes on from there', async () => {
    const host = fakeCall({ ListPage: listPages({ 'many/': keys(50) }, 10) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'many/');
    expect(await root.findInFolder('file-004', 2)).toEqual({ matches: 0, complete: false });
    expect(root.state.flist).toHaveLength(30);
    expect(root.state.folder.findCut).toBe(true);
    expect(await root.findInFolder('file-004', 2)).toEqual({ matches: 10, complete: true });
    expect(root.state.folder.findCut).toBe(false);
    expect(host.calls).toHaveLength(5);
  });

  it('with select-all, the rows the walk lists are ticked as well', async () => {
    const host = fakeCall({ ListPage: listPages({ 'many/': keys(25) }, 10) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'many/');
    Object.assign(root.state, { selectAll: true, selectedPaths: keys(10) });
    await root.findInFolder('x');
    expect(root.state.selectedPaths).toEqual(keys(25));
  });

  it('a failed page keeps what was listed, says so and can be tried again', async () => {
    const pages = listPages({ 'many/': keys(30) }, 10);
    let fail = true;
    const host = fakeCall({
      ListPage: (b: unknown, p: unknown, m: unknown) => (m === '20' && fail ? Promise.reject(new Error('503 busy')) : pages(b, p, m)),
    });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'many/');
    expect(await root.findInFolder('file')).toBeNull();
    expect(root.state.flist).toEqual(keys(20));
    expect(root.state.toast).toMatchObject({ msg: '搜索失败：503 busy', tone: 'error' });
    fail = false;
    expect(await root.findInFolder('file')).toEqual({ matches: 30, complete: true });
  });

  it('a find overtaken by opening another folder changes nothing', async () => {
    const late = deferred<unknown>();
    const pages = listPages({ 'many/': keys(30), 'x/': ['x/y.txt'] }, 10);
    const host = fakeCall({ ListPage: (b: unknown, p: unknown, m: unknown) => (m === '10' ? late.promise : pages(b, p, m)) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    await root.openFolder('bk', 'many/');
    const find = root.findInFolder('file');
    await root.openFolder('bk', 'x/');
    late.resolve(pages('bk', 'many/', '10'));
    expect(await find).toBeNull();
    expect(root.state.flist).toEqual(['x/y.txt']);
    expect(root.state.folder.findCut).toBe(false);
  });
});
