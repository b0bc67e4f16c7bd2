import { describe, expect, it } from 'vitest';
import { restoreFromTrash } from './trash_restore';
import { fakeCall } from './testing/fake_host';
import type { ConflictAnswer, ConflictQuestion } from './safe_transfer';

const taken = (n: number) => Array.from({ length: n }, (_, i) => ({ trashKey: `t/${i}`, key: `k${i}` }));

function run(firstAnswer: unknown, answers: (ConflictAnswer | null)[], secondAnswer: unknown = { restored: 0, taken: [], failures: [] }) {
  const asked: ConflictQuestion[] = [];
  let round = 0;
  const host = fakeCall({ TrashRestore: () => (round++ === 0 ? firstAnswer : secondAnswer) });
  const summary = restoreFromTrash(
    host.call,
    async (q) => {
      asked.push(q);
      return answers.shift() ?? null;
    },
    'B',
    ['t/0', 't/1', 't/2', 't/x'],
  );
  return { host, asked, summary };
}

describe('restore from the trash', () => {
  it('nothing taken: one call, nothing asked', async () => {
    const { host, asked, summary } = run({ restored: 4, taken: [], failures: [] }, []);
    expect(await summary).toEqual({ restored: 4, left: 0, failures: [] });
    expect(host.calls).toEqual([['TrashRestore', 'B', ['t/0', 't/1', 't/2', 't/x'], 'ask']]);
    expect(asked).toEqual([]);
  });

  it.each([
    // each taken key asked in turn, offered 跳过 and 保留两者 only
    ['one by one', [{ choice: 'keepBoth', all: false }, { choice: 'skip', all: false }, { choice: 'keepBoth', all: false }], 3, ['t/0', 't/2'], 1],
    // 全部应用 on the first answer covers the rest
    ['keep both for all', [{ choice: 'keepBoth', all: true }], 1, ['t/0', 't/1', 't/2'], 0],
    ['skip for all', [{ choice: 'skip', all: true }], 1, null, 3],
    // a dismissed question restores none of the taken ones: they stay in the trash
    ['dismissed', [{ choice: 'keepBoth', all: false }, null], 2, null, 3],
    // an answer that was not offered never overwrites
    ['overwrite is not a choice', [{ choice: 'overwrite', all: true }], 1, null, 3],
  ] as const)('taken keys, %s', async (_n, answers, questions, secondKeys, left) => {
    const sent = secondKeys === null ? 0 : secondKeys.length;
    const { host, asked, summary } = run(
      { restored: 1, taken: taken(3), failures: [] },
      [...answers],
      { restored: sent, taken: [], failures: [] },
    );
    const s = await summary;
    expect(asked).toHaveLength(questions);
    expect(asked[0]).toEqual({ target: 'k0', collisions: 1, remaining: 2, choices: ['skip', 'keepBoth'] });
    expect(host.calls.slice(1)).toEqual(secondKeys === null ? [] : [['TrashRestore', 'B', secondKeys, 'keepBoth']]);
    expect(s).toEqual({ restored: 1 + sent, left, failures: [] });
  });

  it('failures of both rounds are told, and a key taken again in the second round stays in the trash', async () => {
    const { summary } = run(
      { restored: 0, taken: taken(2), failures: [{ key: 't/x', error: '回收站中没有这个文件' }] },
      [{ choice: 'keepBoth', all: true }],
      { restored: 0, taken: [{ trashKey: 't/1', key: 'k1' }], failures: [{ key: 't/0', error: '503' }] },
    );
    expect(await summary).toEqual({
      restored: 0,
      left: 1,
      failures: [
        { key: 't/x', error: '回收站中没有这个文件' },
        { key: 't/0', error: '503' },
      ],
    });
  });
});
