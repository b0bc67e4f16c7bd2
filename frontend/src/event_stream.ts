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

async function readEvents(body: ReadableStream<BufferSource>, dispatch: StreamDeps['dispatch']): Promise<void> {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const data = block
        .split('\n')
        .filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6))
        .join('\n');
      if (!data) continue;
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
