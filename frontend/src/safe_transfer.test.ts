import { describe, expect, it } from 'vitest';
import { planTransfer, type ConflictAnswer, type ConflictQuestion } from './safe_transfer';
import { fakeCall } from './testing/fake_host';
import type { ConflictChoice } from './lib/conflicts';

// ExistingKeys over a small store, as the back end answers it.
function store(buckets: Record<string, string[]>) {
  return fakeCall({
    ExistingKeys: (bucket: unknown, keys: unknown) => {
      const all = buckets[bucket as string] ?? [];
      const out: string[] = [];
      for (const k of keys as string[]) {
        for (const e of k.endsWith('/') ? all.filter((x) => x.startsWith(k)) : all.filter((x) => x === k)) {
          if (!out.includes(e)) out.push(e);
        }
      }
      return out;
    },
  });
}

function answering(...answers: (ConflictAnswer | null)[]) {
  const questions: ConflictQuestion[] = [];
  const ask = async (q: ConflictQuestion) => {
    questions.push(q);
    return answers.shift() ?? null;
  };
  return { ask, questions };
}

// Pairs whose destinations were free: sent without leave to replace anything.
const fresh = (pairs: { source: string; target: string }[]) => pairs.map((p) => ({ ...p, overwrite: false }));

const one = (choice: ConflictChoice): ConflictAnswer => ({ choice, all: false });

const buckets = {
  A: ['a/f.txt', 'a/g.txt', 'a/b/', 'a/b/one.txt', 'a/b/new.txt', 'a/b/c/two.txt', 'a/d/one.txt'],
  B: ['x/f.txt', 'x/f (1).txt', 'x/b/', 'x/b/one.txt', 'x/b/c/two.txt'],
};

describe('planTransfer', () => {
  it.each([
    ['rename onto an existing file, overwrite', 'A', 'A', [{ source: 'a/g.txt', target: 'a/f.txt' }], 'overwrite', [{ source: 'a/g.txt', target: 'a/f.txt', overwrite: true }], 0],
    ['rename onto an existing file, skip', 'A', 'A', [{ source: 'a/g.txt', target: 'a/f.txt' }], 'skip', [], 1],
    ['rename onto an existing file, keep both', 'A', 'A', [{ source: 'a/g.txt', target: 'a/f.txt' }], 'keepBoth', [{ source: 'a/g.txt', target: 'a/f (1).txt', overwrite: false }], 0],
    ['move a file across buckets, keep both past a taken free name', 'A', 'B', [{ source: 'a/f.txt', target: 'x/f.txt' }], 'keepBoth', [{ source: 'a/f.txt', target: 'x/f (2).txt', overwrite: false }], 0],
    ['copy a folder across buckets, overwrite', 'A', 'B', [{ source: 'a/b/', target: 'x/b/' }], 'overwrite', [{ source: 'a/b/', target: 'x/b/', overwrite: true }], 0],
    ['copy a folder across buckets, skip keeps only free keys', 'A', 'B', [{ source: 'a/b/', target: 'x/b/' }], 'skip', [{ source: 'a/b/new.txt', target: 'x/b/new.txt', overwrite: false }], 2],
    ['copy a folder across buckets, keep both renames the folder', 'A', 'B', [{ source: 'a/b/', target: 'x/b/' }], 'keepBoth', [{ source: 'a/b/', target: 'x/b (1)/', overwrite: false }], 0],
    ['rename a folder onto an existing one, keep both', 'A', 'A', [{ source: 'a/d/', target: 'a/b/' }], 'keepBoth', [{ source: 'a/d/', target: 'a/b (1)/', overwrite: false }], 0],
    ['rename a folder onto an existing one, skip', 'A', 'A', [{ source: 'a/d/', target: 'a/b/' }], 'skip', [], 1],
  ] as const)('%s', async (_n, src, dst, pairs, choice, want, skipped) => {
    const host = store(buckets);
    const { ask } = answering(one(choice));
    expect(await planTransfer(host.call, ask, src, dst, pairs)).toEqual({ pairs: want, skipped });
  });

  it('without conflicts asks nothing and checks once', async () => {
    const host = store(buckets);
    const { ask, questions } = answering();
    const pairs = [
      { source: 'a/g.txt', target: 'x/g.txt' },
      { source: 'a/b/', target: 'y/b/' },
    ];
    expect(await planTransfer(host.call, ask, 'A', 'B', pairs)).toEqual({ pairs: fresh(pairs), skipped: 0 });
    expect(questions).toEqual([]);
    expect(host.calls).toEqual([['ExistingKeys', 'B', ['x/g.txt', 'y/b/']]]);
  });

  it('a folder whose destination holds only other keys or a marker is no conflict', async () => {
    const host = store({ A: ['a/b/', 'a/b/new.txt'], B: ['x/b/', 'x/b/other.txt'] });
    const { ask, questions } = answering();
    const pairs = [{ source: 'a/b/', target: 'x/b/' }];
    expect(await planTransfer(host.call, ask, 'A', 'B', pairs)).toEqual({ pairs: fresh(pairs), skipped: 0 });
    expect(questions).toEqual([]);
  });

  it('"apply to all" answers the later conflicts; the question counts what remains', async () => {
    const host = store(buckets);
    const { ask, questions } = answering({ choice: 'skip', all: true });
    const pairs = [
      { source: 'a/f.txt', target: 'x/f.txt' },
      { source: 'a/g.txt', target: 'x/g.txt' },
      { source: 'a/b/', target: 'x/b/' },
    ];
    expect(await planTransfer(host.call, ask, 'A', 'B', pairs)).toEqual({
      pairs: fresh([
        { source: 'a/g.txt', target: 'x/g.txt' },
        { source: 'a/b/new.txt', target: 'x/b/new.txt' },
      ]),
      skipped: 3,
    });
    expect(questions).toEqual([{ target: 'x/f.txt', collisions: 1, remaining: 1 }]);
  });

  it('each conflict is asked without "apply to all"; a cancel stops everything', async () => {
    const host = store(buckets);
    const { ask, questions } = answering(one('overwrite'), null);
    const pairs = [
      { source: 'a/f.txt', target: 'x/f.txt' },
      { source: 'a/b/', target: 'x/b/' },
    ];
    expect(await planTransfer(host.call, ask, 'A', 'B', pairs)).toBeNull();
    expect(questions.map((q) => [q.target, q.collisions, q.remaining])).toEqual([
      ['x/f.txt', 1, 1],
      ['x/b/', 2, 0],
    ]);
  });

  it('a key that stays where it is is not sent', async () => {
    const host = store(buckets);
    const { ask } = answering();
    expect(await planTransfer(host.call, ask, 'A', 'A', [{ source: 'a/f.txt', target: 'a/f.txt' }])).toEqual({ pairs: [], skipped: 0 });
  });

  it('a failed check rejects with its text', async () => {
    const host = fakeCall({ ExistingKeys: () => Promise.reject(new Error('no such bucket')) });
    await expect(planTransfer(host.call, answering().ask, 'A', 'B', [{ source: 'a', target: 'b' }])).rejects.toThrow('no such bucket');
  });
});
