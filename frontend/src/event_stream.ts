// The loopback browser mode's event stream: Server-Sent Events read through
// fetch so that the token travels in a header. It also tells whether the back
// end is still there.

/** connected: the stream is open; gone: nothing answers; replaced: a new run that does not know this page's token. */
export type HostState = 'connected' | 'gone' | 'replaced';

export interface StreamDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  token: string;
  dispatch: (event: string, payload: unknown) => void;
  setState: (state: HostState) => void;
  /** waits before the next try; rejecting ends the loop */
  pause: () => Promise<void>;
  now?: () => number;
}

// Pushes whose payload is the whole of what they show: of several that arrive together only the
// newest is read, so a page that fell behind (a long list to draw) catches up at once.
const WHOLE_STATE = /^\{"event":"(TransferUpdate)",/;

/** The data of each whole block in `buffer`, with what is left of it. */
function takeBlocks(buffer: string): { data: string[]; rest: string } {
  const data: string[] = [];
  let end;
  while ((end = buffer.indexOf('\n\n')) >= 0) {
    const block = buffer.slice(0, end);
    buffer = buffer.slice(end + 2);
    const text = block
      .split('\n')
      .filter((line) => line.startsWith('data: '))
      .map((line) => line.slice(6))
      .join('\n');
    if (text) data.push(text);
  }
  return { data, rest: buffer };
}

/** The blocks worth reading, in order: an older whole-state push followed by a newer one of its kind is left out. */
function newestOnly(data: readonly string[]): string[] {
  const later = new Set<string>();
  const kept: string[] = [];
  for (let i = data.length - 1; i >= 0; i--) {
    const kind = WHOLE_STATE.exec(data[i])?.[1];
    if (kind !== undefined) {
      if (later.has(kind)) continue;
      later.add(kind);
    }
    kept.push(data[i]);
  }
  return kept.reverse();
}

async function readEvents(body: ReadableStream<BufferSource>, dispatch: StreamDeps['dispatch']): Promise<void> {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const taken = takeBlocks(buffer + value);
    buffer = taken.rest;
    for (const data of newestOnly(taken.data)) {
      let message: { event: string; payload: unknown };
      try {
        message = JSON.parse(data) as { event: string; payload: unknown };
      } catch {
        continue;
      }
      dispatch(message.event, message.payload);
    }
  }
}

/** Reads pushes for as long as the page lives, reconnecting after a break. */
export async function runEventStream(deps: StreamDeps): Promise<void> {
  const now = deps.now ?? Date.now;
  for (;;) {
    let state: HostState;
    try {
      const response = await deps.fetch('/__bridge/events', { headers: { 'X-Tarnwick-Token': deps.token } });
      if (response.status === 401 || response.status === 403) {
        state = 'replaced';
      } else if (!response.ok || !response.body) {
        state = 'gone';
      } else {
        deps.setState('connected');
        const opened = now();
        try {
          await readEvents(response.body, deps.dispatch);
        } catch {
          // a broken stream is tried again like an ended one
        }
        // At once, so that a back end that stopped shows as gone without delay;
        // a stream that keeps ending straight away is not hammered.
        if (now() - opened < 1000) await deps.pause();
        continue;
      }
    } catch {
      state = 'gone';
    }
    deps.setState(state);
    await deps.pause();
  }
}
