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
