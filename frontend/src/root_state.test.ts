import { describe, expect, it } from 'vitest';
import { createRoot } from './root_state';
import { deferred, fakeCall, memoryStorage } from './testing/fake_host';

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
    Get_dirlist: { dirs: ['a/'], files: ['f.txt'] },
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
    expect(host.calls).toEqual([['LoadSecretKey'], ['AKSK', 'ak1', 'sk1'], ['Get_bucket'], ['Get_dirlist', 'photos', '']]);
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

describe('openFolder', () => {
  it('the latest request wins whatever order the answers come in', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const pending = [first, second];
    const host = fakeCall({ Get_dirlist: () => pending.shift()!.promise });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    const a = root.openFolder('b', 'one/');
    const b = root.openFolder('b', 'two/');
    second.resolve({ files: ['two/x.txt'] });
    await b;
    first.resolve({ files: ['one/y.txt'] });
    await a;
    expect(root.state.currentPrefix).toBe('two/');
    expect(root.state.flist).toEqual(['two/x.txt']);
  });

  it('clears ticks at once and keeps old rows until the answer', async () => {
    const answer = deferred<unknown>();
    const host = fakeCall({ Get_dirlist: () => answer.promise });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { flist: ['old.txt'], selectedPaths: ['old.txt'], selectAll: true });
    const done = root.openFolder('b', 'd/');
    expect(root.state.selectedPaths).toEqual([]);
    expect(root.state.selectAll).toBe(false);
    expect(root.state.flist).toEqual(['old.txt']);
    answer.resolve({ dirs: null, files: ['d/', 'd/n.txt'] });
    await done;
    expect(root.state.flist).toEqual(['d/n.txt']);
    expect(root.state.rlist).toEqual([]);
  });

  it('a failed listing shows an empty folder', async () => {
    const host = fakeCall({ Get_dirlist: () => Promise.reject(new Error('x')) });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    root.state.flist = ['stale'];
    await root.openFolder('b', '');
    expect(root.state.flist).toEqual([]);
  });

  it.each([
    ['a/b/', 'a/'],
    ['a/', ''],
  ])('goUp from %j opens %j', async (from, to) => {
    const host = fakeCall({ Get_dirlist: {} });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { currentBucket: 'b', currentPrefix: from });
    await root.goUp();
    expect(host.calls).toEqual([['Get_dirlist', 'b', to]]);
  });
});

describe('events', () => {
  it('showMsg, showToast and showAuth reach the footer, toast and dialog', () => {
    const root = createRoot({ call: fakeCall().call, storage: memoryStorage(), setTimer: noTimer });
    root.handlers.showMsg('上传成功: a.png');
    root.handlers.showToast('已加入上传队列');
    root.handlers.showAuth('bad token');
    expect(root.state.bottomMsg).toBe('上传成功: a.png');
    expect(root.state.toast).toMatchObject({ msg: '已加入上传队列', visible: true });
    expect(root.state).toMatchObject({ authMsg: 'bad token', modals: { auth: true } });
  });

  it('refreshes the folder shown once per payload in which an upload finished', async () => {
    const host = fakeCall({ Get_dirlist: {} });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    Object.assign(root.state, { currentBucket: 'b', currentPrefix: 'p/' });
    const up = (id: string, status: string) => ({ id, type: 'upload', status });
    root.handlers.TransferUpdate(null);
    root.handlers.TransferUpdate([up('1', 'running'), { id: '2', type: 'download', status: 'done' }]);
    expect(host.calls).toEqual([]);
    root.handlers.TransferUpdate([up('1', 'done'), up('3', 'done')]);
    expect(host.calls).toEqual([['Get_dirlist', 'b', 'p/']]);
    root.handlers.TransferUpdate([up('1', 'done'), up('3', 'done')]);
    expect(host.calls).toHaveLength(1);
  });

  it('does not refresh in the transfer view, and does not refresh later for that upload', () => {
    const host = fakeCall({ Get_dirlist: {} });
    const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: noTimer });
    root.state.currentView = 'transfers';
    root.handlers.TransferUpdate([{ id: '1', type: 'upload', status: 'done' }]);
    root.state.currentView = 'files';
    root.handlers.TransferUpdate([{ id: '1', type: 'upload', status: 'done' }]);
    expect(host.calls).toEqual([]);
  });
});
