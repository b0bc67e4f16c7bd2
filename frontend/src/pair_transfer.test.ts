import { describe, expect, it } from 'vitest';
import { sendPairs } from './pair_transfer';
import { fakeCall } from './testing/fake_host';
import { emptyReport, type OpConflict, type OpReport } from './lib/op_report';
import type { ConflictAnswer, ConflictQuestion, PlannedPair } from './safe_transfer';

// A back end whose bucket B holds `existing`: a pair without leave to overwrite an existing
// destination comes back as a conflict, every other pair is done.
function backEnd(existing: string[]) {
  const taken = new Set(existing);
  return fakeCall({
    TransferPairs: (kind: unknown, _s: unknown, _d: unknown, pairs: unknown): OpReport => {
      const conflicts: OpConflict[] = [];
      let done = 0;
      for (const p of pairs as PlannedPair[]) {
        if (taken.has(p.target) && !p.overwrite) conflicts.push({ source: p.source, target: p.target });
        else {
          taken.add(p.target);
          done++;
        }
      }
      return { ...emptyReport(), text: (kind === 'move' ? '成功移动数量:' : '成功复制数量:') + done, done, conflicts };
    },
    ExistingKeys: (_b: unknown, keys: unknown) => (keys as string[]).filter((k) => taken.has(k)),
  });
}

function answering(answer: ConflictAnswer | null) {
  const questions: ConflictQuestion[] = [];
  return { questions, ask: async (q: ConflictQuestion) => (questions.push(q), answer) };
}

const pairs: PlannedPair[] = [
  { source: 'a/1.txt', target: 'x/1.txt', overwrite: false },
  { source: 'a/2.txt', target: 'x/2.txt', overwrite: false },
  { source: 'a/3.txt', target: 'x/3.txt', overwrite: false },
];
// x/1.txt and x/3.txt were created after the check
const late = ['x/1.txt', 'x/3.txt'];

describe('destinations that turn up after the check', () => {
  it.each([
    ['overwrite', [{ source: 'a/1.txt', target: 'x/1.txt', overwrite: true }, { source: 'a/3.txt', target: 'x/3.txt', overwrite: true }], 3, 0, '成功移动数量:3'],
    ['keepBoth', [{ source: 'a/1.txt', target: 'x/1 (1).txt', overwrite: false }, { source: 'a/3.txt', target: 'x/3 (1).txt', overwrite: false }], 3, 0, '成功移动数量:3'],
    ['skip', null, 1, 2, '成功移动数量:1'],
  ] as const)('are asked about once, as one list; %s', async (choice, second, done, skipped, text) => {
    const host = backEnd(late);
    const { ask, questions } = answering({ choice, all: false });
    const out = await sendPairs(host.call, ask, 'move', 'A', 'B', pairs);
    expect(questions).toEqual([{ target: 'x/1.txt', collisions: 2, remaining: 0, targets: late }]);
    const sent = host.calls.filter((c) => c[0] === 'TransferPairs').map((c) => c[4]);
    expect(sent).toEqual(second === null ? [pairs] : [pairs, second]);
    expect(out.report).toMatchObject({ done, text, conflicts: [] });
    expect(out.skipped).toBe(skipped);
  });

  it('a cancel leaves them alone and keeps what was done', async () => {
    const host = backEnd(late);
    const out = await sendPairs(host.call, answering(null).ask, 'copy', 'A', 'B', pairs);
    expect(out.report).toMatchObject({ done: 1, text: '成功复制数量:1' });
    expect(out.skipped).toBe(2);
  });

  it('a call that stopped early is not asked about', async () => {
    const host = fakeCall({
      TransferPairs: { ...emptyReport(), text: '成功移动数量:1，未完成：列举失败（503），其余未处理', done: 1, stopped: '列举失败（503）', conflicts: [{ source: 'a/1.txt', target: 'x/1.txt' }] },
    });
    const { ask, questions } = answering({ choice: 'overwrite', all: false });
    const out = await sendPairs(host.call, ask, 'move', 'A', 'B', pairs);
    expect(questions).toEqual([]);
    expect(out.report.text).toBe('成功移动数量:1，未完成：列举失败（503），其余未处理');
  });

  it('a rejected call reads as a stop, not as a success', async () => {
    const host = fakeCall({ TransferPairs: () => Promise.reject(new Error('bridge gone')) });
    const out = await sendPairs(host.call, answering(null).ask, 'move', 'A', 'B', pairs);
    expect(out.report).toMatchObject({ done: 0, stopped: 'bridge gone' });
  });
});
