import { describe, expect, it } from 'vitest';
import { startFeed } from './feed_runner';
import { deferred } from './testing/fake_host';
import type { TopRow } from './lib/top_rows';

const row = (id: string, status = 'running', current = 0) => ({ id, status, current, type: 'upload' }) as unknown as TopRow;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A feed over a fake bridge whose TransferRows answers are handed out by the test. */
function harness(streamOpened = true) {
  const listeners = new Map<string, (p: unknown) => void>();
  let opened: () => void = () => undefined;
  const asked: ReturnType<typeof deferred<unknown>>[] = [];
  let shown: { ids: string[]; speeds: string[] } = { ids: [], speeds: [] };
  let clock = 0;
  const stop = startFeed({
    call: (op) => {
      expect(op).toBe('TransferRows');
      const d = deferred<unknown>();
      asked.push(d);
      return d.promise;
    },
    on: (event, fn) => (listeners.set(event, fn), () => listeners.delete(event)),
    onStreamOpen: (fn) => ((opened = fn), () => undefined),
    streamOpened: () => streamOpened,
    pause: () => Promise.resolve(),
    now: () => (clock += 1000),
    show: (rows, history) => {
      shown = { ids: rows.map((r) => (r as { id: string }).id), speeds: [...history.keys()] };
    },
  });
  return {
    asked,
    shown: () => shown,
    delta: (seq: number, changed: TopRow[], removed: string[] = []) => listeners.get('TransferDelta')?.({ seq, changed, removed }),
    update: (p: unknown) => listeners.get('TransferUpdate')?.(p),
    reconnect: () => opened(),
    stop,
  };
}

describe('transfer feed', () => {
  it('asks for the rows at start, applies the next deltas, and asks again after a gap and after a reconnect', async () => {
    const h = harness();
    expect(h.asked.length).toBe(1);
    h.delta(6, [row('c')]); // before the answer: held
    h.asked[0].resolve({ seq: 5, rows: [row('a'), row('b', 'waiting')] });
    await tick();
    expect(h.shown().ids).toEqual(['a', 'b', 'c']);
    h.delta(7, [], ['a']);
    expect(h.shown().ids).toEqual(['b', 'c']);
    h.delta(9, [row('d')]);
    expect(h.asked.length).toBe(2);
    h.delta(10, [row('e')]); // a second gap while the answer is awaited asks nothing more
    expect(h.asked.length).toBe(2);
    h.asked[1].resolve({ seq: 8, rows: [row('b'), row('c')] });
    await tick();
    expect(h.shown().ids).toEqual(['b', 'c', 'd', 'e']);
    h.reconnect();
    expect(h.asked.length).toBe(3);
    h.asked[2].resolve({ seq: 1, rows: [row('z')] }); // a back end that started again counts afresh
    await tick();
    expect(h.shown().ids).toEqual(['z']);
    h.delta(2, [row('y')]);
    expect(h.shown().ids).toEqual(['z', 'y']);
    h.stop();
  });

  it('asks again when the stream reopens while an answer is on its way', async () => {
    const h = harness();
    h.reconnect();
    expect(h.asked.length).toBe(1);
    h.asked[0].resolve({ seq: 3, rows: [row('a')] });
    await tick();
    expect(h.asked.length).toBe(2);
    h.asked[1].resolve({ seq: 9, rows: [row('b')] });
    await tick();
    expect(h.shown().ids).toEqual(['b']);
    expect(h.asked.length).toBe(2);
    h.stop();
  });

  it('started before the event stream opens, asks once: when it opens', async () => {
    const h = harness(false);
    expect(h.asked.length).toBe(0);
    h.reconnect();
    expect(h.asked.length).toBe(1);
    h.asked[0].resolve({ seq: 2, rows: [row('a')] });
    await tick();
    expect(h.shown().ids).toEqual(['a']);
    expect(h.asked.length).toBe(1);
    h.stop();
  });

  it('tries a failed TransferRows again, and no longer reads TransferUpdate', async () => {
    const h = harness();
    h.update([row('old')]);
    h.asked[0].reject(new Error('gone'));
    await tick();
    expect(h.asked.length).toBe(2);
    h.asked[1].resolve({ seq: 0, rows: [row('a')] });
    await tick();
    expect(h.shown().ids).toEqual(['a']);
    h.stop();
  });

  it('keeps the speed history of the rows that run, jobs by their files', async () => {
    const h = harness();
    const job = { ID: 'j', Kind: 'job', Status: 'running', Running: 2, Progress: 10 } as unknown as TopRow;
    h.asked[0].resolve({ seq: 0, rows: [row('a', 'running', 1), row('p', 'paused', 1), job] });
    await tick();
    expect(h.shown().speeds).toEqual(['a', 'j']);
    h.stop();
  });
});
