// The newest task list and the speeds measured over the pushes, kept for the page's whole life:
// the transfer panel shows them the moment it opens instead of waiting for the next push.
import { ref } from 'vue';
import { on } from './bridge';
import { recordPush, type SpeedHistory } from './lib/speed';
import type { Task } from './lib/transfer';

export const transferTasks = ref<Task[]>([]);
// replaced whole on each push, so the view follows without deep watching
export const transferHistory = ref<SpeedHistory>(new Map());

/** Starts following the pushes; answers the unsubscribe. */
export function followTransfers(): () => void {
  return on('TransferUpdate', (payload) => {
    transferTasks.value = Array.isArray(payload) ? (payload as Task[]) : [];
    transferHistory.value = recordPush(transferHistory.value, transferTasks.value, Date.now());
  });
}
