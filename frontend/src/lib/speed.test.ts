import { describe, expect, it } from 'vitest';
import { formatLeft, formatSpeed, queueCounts, queueSummary, recordPush, secondsLeft, speedOf, totalSpeed, type SpeedHistory } from './speed';

const MB = 1024 * 1024;

/** Feeds one task's pushes, a second apart, and answers its speed after each. */
function speedsOver(pushes: [status: string, current: number][]): number[] {
  let h: SpeedHistory = new Map();
  return pushes.map(([status, current], i) => {
    h = recordPush(h, [{ id: 'a', status, current }], i * 1000);
    return speedOf(h.get('a'));
  });
}

describe('speed over the pushes', () => {
  it.each<[string, [string, number][], number[]]>([
    ['steady', [['running', 0], ['running', MB], ['running', 2 * MB], ['running', 3 * MB]], [0, MB, MB, MB]],
    ['stalled', [['running', 4 * MB], ['running', 4 * MB], ['running', 4 * MB]], [0, 0, 0]],
    ['restarts from 0', [['running', 5 * MB], ['running', 6 * MB], ['running', 0], ['running', MB]], [0, MB, 0, MB]],
    ['paused then resumed', [['running', 0], ['running', 2 * MB], ['paused', 2 * MB], ['running', 2 * MB], ['running', 3 * MB]], [0, 2 * MB, 0, 0, MB]],
    ['waiting has none', [['waiting', 0], ['waiting', 0]], [0, 0]],
    [
      'only the last five seconds count',
      [0, 10, 20, 30, 40, 50, 51, 52, 53, 54, 55].map((m): [string, number] => ['running', m * MB]),
      [0, 10 * MB, 10 * MB, 10 * MB, 10 * MB, 10 * MB, 8.2 * MB, 6.4 * MB, 4.6 * MB, 2.8 * MB, MB],
    ],
  ])('%s', (_, pushes, want) => {
    const got = speedsOver(pushes);
    got.forEach((s, i) => expect(s, `push ${i}`).toBeCloseTo(want[i]));
  });

  it('forgets tasks that left the list and sums the running ones', () => {
    let h: SpeedHistory = new Map();
    h = recordPush(h, [{ id: 'a', status: 'running', current: 0 }, { id: 'b', status: 'running', current: 0 }], 0);
    h = recordPush(h, [{ id: 'a', status: 'running', current: MB }, { id: 'b', status: 'running', current: 3 * MB }], 1000);
    expect(totalSpeed(h)).toBe(4 * MB);
    h = recordPush(h, [{ id: 'b', status: 'done', current: 3 * MB }], 2000);
    expect([...h.keys()]).toEqual([]);
    expect(totalSpeed(h)).toBe(0);
  });
});

describe('time left', () => {
  it.each<[string, number, number, number, number | null, string]>([
    ['known', 10 * MB, 4 * MB, MB, 6, '剩余 0:06'],
    ['rounds up', 10 * MB, 0, 3 * MB, 4, '剩余 0:04'],
    ['minutes', 100 * MB, 0, MB, 100, '剩余 1:40'],
    ['hours', 8000 * MB, 0, MB, 8000, '剩余 2:13:20'],
    ['unknown size', 0, 4 * MB, MB, null, '剩余 --'],
    ['no speed yet', 10 * MB, 0, 0, null, '剩余 --'],
    ['past its size', MB, 2 * MB, MB, 0, '剩余 0:00'],
  ])('%s', (_, size, current, speed, want, text) => {
    const left = secondsLeft({ size, current }, speed);
    expect(left).toBe(want);
    expect(formatLeft(left)).toBe(text);
  });
});

it('formats speed', () => {
  expect(formatSpeed(1536)).toBe('1.5 KB/s');
  expect(formatSpeed(0)).toBe('0 B/s');
});

describe('queue counts', () => {
  it.each<[string, { status: string; conflict?: boolean }[], ReturnType<typeof queueCounts>, string]>([
    ['3 running and 2 waiting are told apart', [...Array(3).fill({ status: 'running' }), ...Array(2).fill({ status: 'waiting' })], { running: 3, waiting: 2, failed: 0, conflicts: 0 }, '3 个任务进行中 · 2 个等待中 · 0 B/s'],
    ['only waiting', [{ status: 'waiting' }], { running: 0, waiting: 1, failed: 0, conflicts: 0 }, '0 个任务进行中 · 1 个等待中 · 0 B/s'],
    [
      'a conflict is not a failure',
      [{ status: 'error', conflict: true }, { status: 'error' }, { status: 'error', conflict: false }, { status: 'done', conflict: false }, { status: 'running' }],
      { running: 1, waiting: 0, failed: 2, conflicts: 1 },
      '1 个任务进行中 · 0 B/s',
    ],
    [
      'a job counts its files where they stand, a conflict apart from its failures',
      [{ Kind: 'job', Running: 4, Waiting: 1990, Failed: 3, Conflicts: 1 }, { status: 'running' }, { status: 'error' }] as never,
      { running: 5, waiting: 1990, failed: 3, conflicts: 1 },
      '5 个任务进行中 · 1990 个等待中 · 0 B/s',
    ],
    ['paused, done and canceled count nowhere', [{ status: 'paused' }, { status: 'done' }, { status: 'canceled' }], { running: 0, waiting: 0, failed: 0, conflicts: 0 }, '0 个任务进行中 · 0 B/s'],
  ])('%s', (_, tasks, counts, summary) => {
    expect(queueCounts(tasks)).toEqual(counts);
    expect(queueSummary(counts, 0)).toBe(summary);
  });
});
