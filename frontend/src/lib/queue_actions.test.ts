import { describe, expect, it } from 'vitest';
import { queueCalls, queueTargets, sendEach, type QueueAction } from './queue_actions';
import type { TopRow } from './top_rows';

const queue = [
  { id: 'run', status: 'running' },
  { id: 'wait', status: 'waiting' },
  { id: 'pause', status: 'paused' },
  { id: 'fail', status: 'error' },
  { id: 'clash', status: 'error', conflict: true },
  { id: 'done', status: 'done' },
  { id: 'gone', status: 'canceled' },
];

describe('queueTargets', () => {
  it.each<[QueueAction, string[]]>([
    ['pauseAll', ['run', 'wait']],
    ['resumeAll', ['pause']],
    ['retryAll', ['fail']],
  ])('%s on a mixed queue', (action, want) => expect(queueTargets(action, queue)).toEqual(want));

  it('touches nothing when no task fits', () => {
    const finished = [
      { id: 'a', status: 'done' },
      { id: 'b', status: 'error', conflict: true },
    ];
    for (const a of ['pauseAll', 'resumeAll', 'retryAll'] as const) expect(queueTargets(a, finished)).toEqual([]);
    expect(queueTargets('pauseAll', [])).toEqual([]);
  });
});

describe('queueCalls', () => {
  const job = (ID: string, Status: string, Failed = 0) => ({ ID, Kind: 'job', Status, Failed });
  const rows = [
    ...queue,
    job('j-run', 'running', 2),
    job('j-read', 'reading'),
    job('j-pause', 'paused'),
    job('j-ended', 'error', 2),
    job('j-gone', 'canceled', 1),
    job('j-done', 'done'),
  ] as unknown as TopRow[];
  it.each<[QueueAction, string[]]>([
    ['pauseAll', ['PauseTask run', 'PauseTask wait', 'PauseJob j-run', 'PauseJob j-read']],
    ['resumeAll', ['ResumeTask pause', 'ResumeJob j-pause']],
    ['retryAll', ['ResumeTask fail', 'RetryFailed j-run', 'RetryFailed j-ended']],
  ])('%s acts on a job whole, through its own operation', (action, want) =>
    expect(queueCalls(action, rows).map((c) => `${c.op} ${c.id}`)).toEqual(want),
  );
});

describe('sendEach', () => {
  it('keeps at most three calls unanswered and sends every id once, past failures', async () => {
    const ids = Array.from({ length: 50 }, (_, i) => `t${i}`);
    const sent: string[] = [];
    let open = 0;
    let mostOpen = 0;
    await sendEach(ids, async (id) => {
      sent.push(id);
      mostOpen = Math.max(mostOpen, ++open);
      await new Promise((resolve) => setTimeout(resolve, Number(id.slice(1)) % 3));
      open--;
      if (id === 't7') throw new Error('refused');
    });
    expect(mostOpen).toBe(3);
    expect(sent).toEqual(ids);
  });

  it('sends nothing for no ids', async () => {
    let calls = 0;
    await sendEach([], async () => calls++);
    expect(calls).toBe(0);
  });
});
