import { isJob, type JobRow, type TopRow } from './top_rows';
import type { Task } from './transfer';

export type QueueAction = 'pauseAll' | 'resumeAll' | 'retryAll';

type Row = Pick<Task, 'id' | 'status' | 'conflict'>;

// An upload stopped on an existing key waits for its own choice; a plain retry
// would only stop there again.
const APPLIES: Record<QueueAction, (t: Row) => boolean> = {
  pauseAll: (t) => t.status === 'running' || t.status === 'waiting',
  resumeAll: (t) => t.status === 'paused',
  retryAll: (t) => t.status === 'error' && t.conflict !== true,
};

/** The operation each whole-queue action calls on every task it touches. */
export const QUEUE_OPS: Record<QueueAction, 'PauseTask' | 'ResumeTask'> = {
  pauseAll: 'PauseTask',
  resumeAll: 'ResumeTask',
  retryAll: 'ResumeTask',
};

/** Ids of the tasks a whole-queue action touches, in the list's order; empty means the button is off. */
export function queueTargets(action: QueueAction, tasks: readonly Row[]): string[] {
  return tasks.filter(APPLIES[action]).map((t) => t.id);
}

// A folder job is acted on whole, by the job's own operations.
const JOB_APPLIES: Record<QueueAction, (j: JobRow) => boolean> = {
  pauseAll: (j) => j.Status === 'running' || j.Status === 'waiting' || j.Status === 'reading',
  resumeAll: (j) => j.Status === 'paused',
  retryAll: (j) => j.Failed > 0 && j.Status !== 'canceled',
};

export const JOB_OPS: Record<QueueAction, 'PauseJob' | 'ResumeJob' | 'RetryFailed'> = {
  pauseAll: 'PauseJob',
  resumeAll: 'ResumeJob',
  retryAll: 'RetryFailed',
};

export interface QueueCall {
  op: string;
  id: string;
}

/** The calls a whole-queue action makes, in the list's order: a task's own operation, or its job's. */
export function queueCalls(action: QueueAction, rows: readonly TopRow[]): QueueCall[] {
  const out: QueueCall[] = [];
  for (const r of rows) {
    if (isJob(r)) {
      if (JOB_APPLIES[action](r)) out.push({ op: JOB_OPS[action], id: r.ID });
    } else if (APPLIES[action](r)) out.push({ op: QUEUE_OPS[action], id: r.id });
  }
  return out;
}

/**
 * Sends one call per id with at most `inFlight` unanswered at once. The page's connections
 * to the back end are few (a browser keeps six per host, one of them the event stream), so
 * thousands of calls sent together would queue every other call behind them. A failed call
 * does not hold up the rest.
 */
export async function sendEach(
  ids: readonly string[],
  sendOne: (id: string) => Promise<unknown>,
  inFlight = 3,
): Promise<void> {
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < ids.length) {
      const id = ids[next++] as string;
      await sendOne(id).catch(() => undefined);
    }
  };
  await Promise.all(Array.from({ length: Math.min(inFlight, ids.length) }, lane));
}
