import { describe, expect, it } from 'vitest';
import { closeQuestion, createRoot, SIGN_OUT_QUESTION, signOutQuestion } from './root_state';
import type { ChoiceQuestion } from './choice_prompt';
import { fakeCall, memoryStorage } from './testing/fake_host';

const noTimer = () => undefined;

function signedInRoot(answers: Record<string, unknown>, answerConfirm: boolean, choice: string | null = null) {
  const host = fakeCall({ ListPage: { dirs: [], files: [], marker: '' }, ActiveTransfers: 0, ...answers });
  const storage = memoryStorage({ 'qiniu-ak': 'ak1' });
  const questions: string[] = [];
  const confirm = (q: string) => (questions.push(q), answerConfirm);
  const asked: ChoiceQuestion[] = [];
  const choose = async (q: ChoiceQuestion) => (asked.push(q), choice);
  let quits = 0;
  const root = createRoot({ call: host.call, storage, setTimer: noTimer, confirm, choose, quit: () => void quits++ });
  Object.assign(root.state, {
    signedIn: true,
    buckets: [{ name: 'photos', private: 0 }],
    currentBucket: 'photos',
    currentPrefix: 'a/',
    flist: ['a/f.txt'],
    selectedPaths: ['a/f.txt'],
    currentView: 'transfers',
    trashBucket: 'photos',
  });
  root.state.modals.share = true;
  return { root, host, storage, questions, asked, quits: () => quits };
}

describe('signOut', () => {
  it('after a yes removes the stored keys and shows an empty sign-in dialog', async () => {
    const { root, host, storage, questions } = signedInRoot({}, true);
    await root.signOut();
    expect(questions).toEqual([SIGN_OUT_QUESTION]);
    expect(host.ops()).toEqual(['ActiveTransfers', 'ClearSecretKey']);
    expect(storage.data.has('qiniu-ak')).toBe(false);
    expect(root.state).toMatchObject({
      authMsg: '需要提供访问秘钥',
      signedIn: false,
      currentView: 'files',
      ak: '',
      sk: '',
      buckets: [],
      currentBucket: '',
      flist: [],
      selectedPaths: [],
      // the next account starts at a listing, not at the old account's trash
      trashBucket: '',
    });
    expect(root.state.modals).toMatchObject({ auth: true, share: false });
  });

  it('after a no changes nothing', async () => {
    const { root, host, storage } = signedInRoot({}, false);
    await root.signOut();
    expect(host.ops()).toEqual(['ActiveTransfers']);
    expect(storage.data.get('qiniu-ak')).toBe('ak1');
    expect(root.state.modals.auth).toBe(false);
  });

  it('a keyring that cannot remove the key is named in the dialog', async () => {
    const { root } = signedInRoot({ ClearSecretKey: () => Promise.reject(new Error('keyring locked')) }, true);
    await root.signOut();
    expect(root.state.modals.auth).toBe(true);
    expect(root.state.authMsg).toBe('已退出，但保存的秘钥未能删除：keyring locked');
  });

  it('a listing answer of the old account that arrives afterwards is dropped', async () => {
    let answer!: (v: unknown) => void;
    const { root } = signedInRoot({ ListPage: () => new Promise((r) => (answer = r)) }, true);
    const listing = root.openFolder('photos', '');
    await root.signOut();
    answer({ dirs: [], files: [{ key: 'secret.txt', size: 1, putTime: 1, mimeType: '', type: 0, hash: '' }], marker: '' });
    expect(root.state.folder.loading).toBe(false);
    await listing;
    expect(root.state.flist).toEqual([]);
  });
});

describe('signOut while transfers run or wait', () => {
  it.each([
    ['pause', ['ActiveTransfers', 'ClearSecretKey'], true],
    ['cancel', ['ActiveTransfers', 'StopTransfers', 'ClearSecretKey'], true],
    ['stay', ['ActiveTransfers'], false],
    [null, ['ActiveTransfers'], false], // the dialog dismissed
  ])('asks first; %j sends %j', async (choice, ops, signedOut) => {
    const { root, host, storage, questions, asked } = signedInRoot({ ActiveTransfers: 3 }, true, choice);
    await root.signOut();
    expect(questions).toEqual([]);
    expect(asked).toEqual([signOutQuestion(3)]);
    expect(asked[0]!.text).toContain('3 个传输任务');
    expect(host.ops()).toEqual(ops);
    if (choice === 'cancel') expect(host.calls[1]).toEqual(['StopTransfers', 'cancel']);
    expect(storage.data.has('qiniu-ak')).toBe(!signedOut);
    expect(root.state.signedIn).toBe(!signedOut);
    expect(root.state.modals.auth).toBe(signedOut);
  });

  it('a cancel the back end refuses keeps the user signed in, and says why', async () => {
    const { root, host } = signedInRoot({ ActiveTransfers: 1, StopTransfers: () => Promise.reject(new Error('busy')) }, true, 'cancel');
    await root.signOut();
    expect(host.ops()).toEqual(['ActiveTransfers', 'StopTransfers']);
    expect(root.state.signedIn).toBe(true);
    expect(root.state.toast).toMatchObject({ msg: '未能取消传输任务，未退出：busy', tone: 'error' });
  });

  it('when the count cannot be had, the plain question is asked (the back end pauses what runs)', async () => {
    const { root, questions, asked } = signedInRoot({ ActiveTransfers: () => Promise.reject(new Error('gone')) }, true);
    await root.signOut();
    expect(asked).toEqual([]);
    expect(questions).toEqual([SIGN_OUT_QUESTION]);
    expect(root.state.signedIn).toBe(false);
  });
});

describe('closeWindow', () => {
  it.each([
    [0, null, false, true],
    [2, 'close', true, true],
    [2, 'stay', true, false],
    [2, null, true, false],
  ])('with %i transfers active and the answer %j: asked %j, closed %j', async (active, choice, asks, closes) => {
    const { root, asked, quits } = signedInRoot({ ActiveTransfers: active }, true, choice);
    expect(await root.closeWindow()).toBe(closes);
    expect(asked).toEqual(asks ? [closeQuestion(active)] : []);
    expect(quits()).toBe(closes ? 1 : 0);
  });
});
