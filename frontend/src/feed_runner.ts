// Follows the back end's top rows: a whole list (TransferRows) on connect, after a reconnect and
// after a missed delta; numbered deltas (TransferDelta) in between.
import { emptySync, markStale, readAnswer, readDelta, takeAnswer, takeDelta, type FeedSync } from './lib/feed_sync';
import { recordPush, type SpeedHistory } from './lib/speed';
import { speedRow, type TopRow } from './lib/top_rows';

export interface FeedDeps {
  call: (op: string) => Promise<unknown>;
  on: (event: string, fn: (payload: unknown) => void) => () => void;
  /** Called on each (re)opening of the event stream. */
  onStreamOpen: (fn: () => void) => () => void;
  /** Whether the event stream has opened (always so where pushes come without one). */
  streamOpened: () => boolean;
  /** Waits before a failed TransferRows is asked again. */
  pause: () => Promise<void>;
  now: () => number;
  show: (rows: TopRow[], history: SpeedHistory) => void;
}

/** Starts following the back end's rows; answers the unsubscribe. */
export function startFeed(deps: FeedDeps): () => void {
  let sync: FeedSync = emptySync();
  let history: SpeedHistory = new Map();
  let asking = false;
  // the stream opened again while an answer was on its way: that answer may miss what came between
  let askAgain = false;
  let stopped = false;

  const publish = (): void => {
    const rows = [...sync.rows.values()];
    history = recordPush(history, rows.map(speedRow), deps.now());
    deps.show(rows, history);
  };

  // One whole answer at a time; deltas that come meanwhile are held by the sync.
  const askRows = async (): Promise<void> => {
    if (asking || stopped) return;
    asking = true;
    try {
      while (sync.stale && !stopped) {
        let answer = null;
        try {
          answer = readAnswer(await deps.call('TransferRows'));
        } catch {
          // the back end is away or busy: the reconnect or the next try brings the rows
        }
        if (stopped) return;
        if (answer === null) {
          await deps.pause();
          continue;
        }
        sync = takeAnswer(sync, answer);
        publish();
        if (askAgain) sync = markStale(sync);
        askAgain = false;
      }
    } finally {
      asking = false;
    }
  };

  const offDelta = deps.on('TransferDelta', (payload) => {
    const delta = readDelta(payload);
    if (delta === null) return;
    const before = sync.seq;
    sync = takeDelta(sync, delta);
    if (sync.seq !== before) publish();
    if (sync.stale) void askRows();
  });
  const offState = deps.onStreamOpen(() => {
    askAgain = asking;
    sync = markStale(sync);
    void askRows();
  });
  // before the stream opens, its opening asks: asking now as well would fetch the list twice
  if (deps.streamOpened()) void askRows();
  return () => {
    stopped = true;
    offDelta();
    offState();
  };
}

