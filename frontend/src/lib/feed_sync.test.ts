import { describe, expect, it } from 'vitest';
import { emptySync, markStale, readDelta, takeAnswer, takeDelta, type Delta, type FeedSync } from './feed_sync';
import type { TopRow } from './top_rows';

const task = (id: string, status: string, current = 0) => ({ id, status, current, type: 'upload' }) as unknown as TopRow;
const job = (id: string, Done: number) => ({ ID: id, Kind: 'job', Status: 'running', Done }) as unknown as TopRow;

// A back end that makes k changes to its rows, one delta each; states[i] is what TransferRows answers at seq i.
function backEnd(): { states: TopRow[][]; deltas: Delta[] } {
  const rows = new Map<string, TopRow>([
    ['a', task('a', 'waiting')],
    ['b', task('b', 'running', 10)],
  ]);
  const steps: { changed: TopRow[]; removed: string[] }[] = [
    { changed: [task('a', 'running', 5)], removed: [] },
    { changed: [job('j', 0)], removed: [] },
    { changed: [task('b', 'done', 20), job('j', 100)], removed: [] },
    { changed: [], removed: ['a'] },
    { changed: [task('a', 'waiting')], removed: ['b'] },
    { changed: [job('j', 2000)], removed: [] },
  ];
  const states = [[...rows.values()]];
  const deltas = steps.map((step, i) => {
    for (const id of step.removed) rows.delete(id);
    for (const r of step.changed) rows.set((r as { id?: string }).id ?? (r as { ID: string }).ID, r);
    states.push([...rows.values()]);
    return { seq: i + 1, ...step };
  });
  return { states, deltas };
}

const { states, deltas } = backEnd();
const K = deltas.length;
const answerAt = (j: number) => ({ seq: j, rows: states[j] });
const shown = (s: FeedSync) => [...s.rows.values()];

/** Delivers everything, then answers with the newest rows for as long as the feed asks; counts the asks. */
function settle(sync: FeedSync): { sync: FeedSync; asks: number } {
  let asks = 0;
  while (sync.stale && asks < 3) {
    sync = takeAnswer(sync, answerAt(K));
    asks++;
  }
  return { sync, asks };
}

describe('feed sync', () => {
  it('ends equal to the back end for any answer taken at j arriving after p deltas, with a delta lost before a later one or a reconnect, anywhere', () => {
    // lost: index of a delta that never arrives (-1: none); reconnect: position of a reconnect (-1: none)
    for (let j = 0; j <= K; j++)
      for (let p = 0; p <= K; p++)
        for (let lost = -1; lost < K; lost++)
          for (let reconnect = -1; reconnect <= K; reconnect++) {
            // the last delta lost with no reconnect after it cannot be told from no delta at all
            if (lost === K - 1 && reconnect <= lost) continue;
            const where = `answer ${j} after ${p}, lost ${lost}, reconnect ${reconnect}`;
            let sync = emptySync();
            for (let i = 0; i <= K; i++) {
              if (i === p) sync = takeAnswer(sync, answerAt(j));
              if (i === reconnect) sync = markStale(sync);
              if (i < K && i !== lost) sync = takeDelta(sync, deltas[i]);
            }
            const { sync: end, asks } = settle(sync);
            expect(shown(end), where).toEqual(states[K]);
            expect(end.seq, where).toBe(K);
            // a second whole answer is needed only when something was missed or the stream broke
            if (lost === -1 && reconnect === -1) expect(asks, where).toBe(0);
          }
  });

  it.each<[string, (s: FeedSync) => FeedSync, { seq: number | null; stale: boolean; ids: string[] }]>([
    ['deltas before the first answer wait for it', (s) => takeDelta(s, deltas[0]), { seq: null, stale: true, ids: [] }],
    ['a delta the answer already holds is dropped', (s) => takeDelta(takeAnswer(s, answerAt(2)), deltas[1]), { seq: 2, stale: false, ids: ['a', 'b', 'j'] }],
    ['the next delta is applied at once', (s) => takeDelta(takeAnswer(s, answerAt(3)), deltas[3]), { seq: 4, stale: false, ids: ['b', 'j'] }],
    ['a gap asks for the rows and holds the delta', (s) => takeDelta(takeAnswer(s, answerAt(1)), deltas[3]), { seq: 1, stale: true, ids: ['a', 'b'] }],
  ])('%s', (_, run, want) => {
    const s = run(emptySync());
    expect({ seq: s.seq, stale: s.stale, ids: [...s.rows.keys()] }).toEqual(want);
  });

  it('puts rows a delta adds last, in the order they were made, and leaves changed ones in place', () => {
    let s = takeAnswer(emptySync(), { seq: 0, rows: [task('17000', 'running'), task('9000', 'waiting')] });
    s = takeDelta(s, { seq: 1, changed: [task('170001', 'waiting'), task('9000', 'running'), task('17002', 'waiting'), task('17001', 'waiting')], removed: [] });
    expect([...s.rows.keys()]).toEqual(['17000', '9000', '17001', '17002', '170001']);
    expect((s.rows.get('9000') as { status: string }).status).toBe('running');
  });

  it('reads a delta whose members are missing as changing nothing', () => {
    expect(readDelta({ seq: 4 })).toEqual({ seq: 4, changed: [], removed: [] });
    expect(readDelta({ changed: [] })).toBeNull();
  });
});
