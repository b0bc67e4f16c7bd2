// Times bridge calls from the page's own clock beside plain requests for a page file, in turn.
// The window starts it when TARNWICK_BRIDGE_TIMING is set and prints the console line.
import { call } from '../bridge';

export async function timeBridge(rounds = 1000): Promise<void> {
  await new Promise((r) => setTimeout(r, 1000)); // let the start's own calls settle
  let calls = 0;
  let plain = 0;
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await call('SendJsMsg', `message ${i}`);
    calls += performance.now() - t;
    t = performance.now();
    await fetch('/').then((r) => r.text());
    plain += performance.now() - t;
  }
  // means: the page's clock may be too coarse for a median of single calls
  const mean = (total: number) => (total / rounds).toFixed(3);
  console.log(
    `tarnwick-bridge SendJsMsg mean ${mean(calls)} ms, plain request mean ${mean(plain)} ms, ` +
      `ratio ${(calls / plain).toFixed(2)} over ${rounds} calls`,
  );
}
