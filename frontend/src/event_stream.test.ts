import { describe, expect, it } from 'vitest';
import { runEventStream, type HostState } from './event_stream';

const stream = (text: string) =>
  new Response(
    new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode(text));
        c.close();
      },
    }),
    { status: 200 },
  );

// Each entry answers one connection attempt: a Response, or an Error for "nothing listens".
async function run(attempts: (Response | Error)[], opts: { streamSeconds?: number } = {}) {
  const states: HostState[] = [];
  const events: [string, unknown][] = [];
  let clock = 0;
  let pauses = 0;
  const tokens: string[] = [];
  await runEventStream({
    token: 'tok',
    fetch: async (_url, init) => {
      tokens.push((init.headers as Record<string, string>)['X-Tarnwick-Token']!);
      clock += (opts.streamSeconds ?? 60) * 1000;
      const next = attempts.shift();
      if (next === undefined) throw new Error('end of test');
      if (next instanceof Error) throw next;
      return next;
    },
    dispatch: (event, payload) => events.push([event, payload]),
    setState: (s) => states.push(s),
    pause: async () => {
      pauses++;
      if (attempts.length === 0) throw new Error('end of test');
    },
    now: () => clock,
  }).catch(() => undefined);
  return { states, events, pauses, tokens };
}

describe('runEventStream', () => {
  it('delivers the pushes and shows a back end that stopped as gone at once', async () => {
    const { states, events, tokens } = await run([
      stream('data: {"event":"showMsg","payload":"a\\nb"}\n\n: ping\n\ndata: {"event":"showToast","payload":1}\n\n'),
      new TypeError('Failed to fetch'),
    ]);
    expect(events).toEqual([
      ['showMsg', 'a\nb'],
      ['showToast', 1],
    ]);
    expect(states).toEqual(['connected', 'gone']);
    expect(tokens).toEqual(['tok', 'tok']);
  });

  it('a new run that refuses this page\'s token is told apart from one that is gone', async () => {
    const { states } = await run([new TypeError('refused'), new Response('missing or wrong token', { status: 401 })]);
    expect(states).toEqual(['gone', 'replaced']);
  });

  it('comes back to connected when the same back end answers again', async () => {
    const { states } = await run([new TypeError('refused'), stream('')]);
    expect(states.slice(0, 2)).toEqual(['gone', 'connected']);
  });

  it('a stream that ends straight away is retried after a pause, not in a tight loop', async () => {
    const { pauses } = await run([stream(''), stream('')], { streamSeconds: 0 });
    expect(pauses).toBeGreaterThanOrEqual(2);
  });

  it('a malformed block is skipped', async () => {
    const { events } = await run([stream('data: {oops\n\ndata: {"event":"showMsg","payload":"ok"}\n\n')]);
    expect(events).toEqual([['showMsg', 'ok']]);
  });

  // A page that fell behind gets several whole lists in one read; replaying each (a long list drawn
  // per push) kept a task added since off the panel for many seconds.
  const push = (event: string, payload: unknown) => `data: ${JSON.stringify({ event, payload })}\n\n`;
  it.each<[string, string[], [string, unknown][]]>([
    ['one read with three lists: only the newest', [push('TransferUpdate', [1]) + push('TransferUpdate', [1, 2]) + push('TransferUpdate', [3])], [['TransferUpdate', [3]]]],
    [
      'other pushes keep their order around the newest list',
      [push('TransferUpdate', ['old']) + push('showToast', 'a') + push('TransferUpdate', ['new']) + push('showMsg', 'b')],
      [['showToast', 'a'], ['TransferUpdate', ['new']], ['showMsg', 'b']],
    ],
    ['lists in separate reads are each shown', [push('TransferUpdate', [1]), push('TransferUpdate', [2])], [['TransferUpdate', [1]], ['TransferUpdate', [2]]]],
    [
      'a list cut across two reads counts with the read that completes it',
      [push('TransferUpdate', ['a']) + push('TransferUpdate', ['b']).slice(0, 20), push('TransferUpdate', ['b']).slice(20) + push('TransferUpdate', ['c'])],
      [['TransferUpdate', ['a']], ['TransferUpdate', ['c']]],
    ],
  ])('push order: %s', async (_, reads, want) => {
    const body = new ReadableStream({
      start(c) {
        for (const r of reads) c.enqueue(new TextEncoder().encode(r));
        c.close();
      },
    });
    const { events } = await run([new Response(body, { status: 200 })]);
    expect(events).toEqual(want);
  });
});
