// The top rows of the transfer queue and the speeds measured over them, kept for the page's whole
// life: the transfer panel shows them the moment it opens instead of waiting for the next push.
import { shallowRef } from 'vue';
import { call, on, onStreamOpen, streamOpened } from './bridge';
import { startFeed } from './feed_runner';
import type { SpeedHistory } from './lib/speed';
import type { TopRow } from './lib/top_rows';

// replaced whole on each change, so the views follow without deep watching a long list
export const transferRows = shallowRef<TopRow[]>([]);
export const transferHistory = shallowRef<SpeedHistory>(new Map());

export function followTransfers(): () => void {
  return startFeed({
    call: (op) => call(op),
    on,
    onStreamOpen,
    streamOpened,
    pause: () => new Promise((resolve) => setTimeout(resolve, 1000)),
    now: Date.now,
    show: (rows, history) => {
      transferRows.value = rows;
      transferHistory.value = history;
    },
  });
}
