import { describe, expect, it } from 'vitest';
import { queueTargets, type QueueAction } from './queue_actions';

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
