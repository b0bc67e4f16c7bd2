import { describe, expect, it } from 'vitest';
import { createRoot } from './root_state';
import { createTrashView } from './trash_view';
import { deferred, fakeCall, memoryStorage } from './testing/fake_host';
import type { ChoiceQuestion } from './choice_prompt';

const item = (n: number) => ({ trashKey: `t/${n}`, key: `k${n}.txt`, removedAt: 1_700_000_000 + n, size: n, type: 0 });

/** A trash of `count` items listed in pages of `size`; each TrashEmpty takes its items out. */
function trashOf(count: number, size = 2) {
  let items = Array.from({ length: count }, (_, i) => item(i));
  return {
    TrashList: (_b: unknown, marker: unknown) => {
      const from = marker === '' ? 0 : Number(marker);
      return { items: items.slice(from, from + size), marker: from + size < items.length ? String(from + size) : '' };
    },
    TrashEmpty: (_b: unknown, keys: unknown) => {
      const gone = (keys as string[]).length === 0 ? items : items.filter((i) => (keys as string[]).includes(i.trashKey));
      items = items.filter((i) => !gone.includes(i));
      return { removed: gone.length, failures: [] };
    },
  };
}

function setup(answers: Record<string, unknown>, choices: (string | null)[] = []) {
  const host = fakeCall(answers);
  const root = createRoot({ call: host.call, storage: memoryStorage(), setTimer: () => undefined });
  const asked: ChoiceQuestion[] = [];
  const trash = createTrashView({
    root,
    call: host.call,
    ask: async () => null,
    choose: async (q) => {
      asked.push(q);
      return choices.shift() ?? null;
    },
  });
  return { host, root, trash, asked };
}

const keysOf = (t: { state: { items: { trashKey: string }[] } }) => t.state.items.map((i) => i.trashKey);

describe('the 回收站 view', () => {
  it('lists page after page, and a page of an earlier bucket never lands in the one shown', async () => {
    const slow = deferred<unknown>();
    const pages = trashOf(5);
    const { root, trash } = setup({ TrashList: (b: unknown, m: unknown) => (b === 'old' ? slow.promise : pages.TrashList(b, m)) });
    const first = trash.open('old');
    await trash.open('B');
    slow.resolve({ items: [item(99)], marker: '' });
    await first;
    expect(root.state.trashBucket).toBe('B');
    expect(keysOf(trash)).toEqual(['t/0', 't/1']);
    await trash.loadMore();
    await trash.loadMore();
    expect(keysOf(trash)).toEqual(['t/0', 't/1', 't/2', 't/3', 't/4']);
    expect(trash.state.marker).toBe('');
    trash.close();
    expect(root.state.trashBucket).toBe('');
  });

  it('a page that fails says why and keeps what was listed', async () => {
    const pages = trashOf(5);
    const { trash } = setup({ TrashList: (b: unknown, m: unknown) => (m === '' ? pages.TrashList(b, m) : Promise.reject(new Error('503'))) });
    await trash.open('B');
    await trash.loadMore();
    expect(trash.state).toMatchObject({ moreError: '503', marker: '2', loadingMore: false });
    expect(keysOf(trash)).toEqual(['t/0', 't/1']);
  });

  it.each([
    ['彻底删除 confirmed', 'removeTicked', 'remove', [['TrashEmpty', 'B', ['t/1']]], '已从回收站彻底删除 1 个文件', ['t/0', 't/2']],
    ['彻底删除 declined', 'removeTicked', 'stay', [], '', ['t/0', 't/1']],
    // the whole trash, also the pages not listed yet
    ['清空回收站 confirmed', 'emptyAll', 'empty', [['TrashEmpty', 'B', []]], '已从回收站彻底删除 3 个文件', []],
    ['清空回收站 dismissed', 'emptyAll', null, [], '', ['t/0', 't/1']],
  ] as const)('%s', async (_n, action, choice, sent, toast, after) => {
    const { host, root, trash, asked } = setup(trashOf(3), [choice]);
    await trash.open('B');
    trash.toggle('t/1');
    await trash[action]();
    expect(asked).toHaveLength(1);
    expect(host.calls.filter((c) => c[0] === 'TrashEmpty')).toEqual(sent);
    expect(root.state.toast.msg).toBe(toast);
    expect(keysOf(trash)).toEqual(after);
    // after an action the trash is listed again from its start, with no ticks
    if (sent.length > 0) expect(trash.state.ticked).toEqual([]);
  });

  it('a restore lists the trash again and says what came of it; a failed call is an error', async () => {
    const { root, trash, host } = setup({ ...trashOf(3), TrashRestore: { restored: 2, taken: [], failures: [] } });
    await trash.open('B');
    trash.tickAll(true);
    expect(trash.state.ticked).toEqual(['t/0', 't/1']);
    await trash.restoreTicked();
    expect(host.calls.find((c) => c[0] === 'TrashRestore')).toEqual(['TrashRestore', 'B', ['t/0', 't/1'], 'ask']);
    expect(root.state.toast).toMatchObject({ msg: '已恢复 2 个文件', tone: 'ok' });
    expect(host.calls.filter((c) => c[0] === 'TrashList')).toHaveLength(2);

    const failing = setup({ ...trashOf(3), TrashRestore: () => Promise.reject(new Error('未登录')) });
    await failing.trash.open('B');
    failing.trash.toggle('t/0');
    await failing.trash.restoreTicked();
    expect(failing.root.state.toast).toMatchObject({ msg: '未登录', tone: 'error' });
    expect(failing.trash.state.busy).toBe(false);
  });
});
