import { describe, expect, it } from 'vitest';
import { createRoot, SIGN_OUT_QUESTION } from './root_state';
import { fakeCall, memoryStorage } from './testing/fake_host';

const noTimer = () => undefined;

function signedInRoot(answers: Record<string, unknown>, answerConfirm: boolean) {
  const host = fakeCall({ ListPage: { dirs: [], files: [], marker: '' }, ...answers });
  const storage = memoryStorage({ 'qiniu-ak': 'ak1' });
  const questions: string[] = [];
  const confirm = (q: string) => (questions.push(q), answerConfirm);
  const root = createRoot({ call: host.call, storage, setTimer: noTimer, confirm });
  Object.assign(root.state, {
    buckets: [{ name: 'photos', private: 0 }],
    currentBucket: 'photos',
    currentPrefix: 'a/',
    flist: ['a/f.txt'],
    selectedPaths: ['a/f.txt'],
  });
  root.state.modals.share = true;
  return { root, host, storage, questions };
}

describe('signOut', () => {
  it('after a yes removes the stored keys and shows an empty sign-in dialog', async () => {
    const { root, host, storage, questions } = signedInRoot({}, true);
    await root.signOut();
    expect(questions).toEqual([SIGN_OUT_QUESTION]);
    expect(host.ops()).toEqual(['ClearSecretKey']);
    expect(storage.data.has('qiniu-ak')).toBe(false);
    expect(root.state).toMatchObject({
      authMsg: '需要提供访问秘钥',
      ak: '',
      sk: '',
      buckets: [],
      currentBucket: '',
      flist: [],
      selectedPaths: [],
    });
    expect(root.state.modals).toMatchObject({ auth: true, share: false });
  });

  it('after a no changes nothing', async () => {
    const { root, host, storage } = signedInRoot({}, false);
    await root.signOut();
    expect(host.calls).toEqual([]);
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
