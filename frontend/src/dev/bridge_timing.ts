// Times bridge calls from the page's own clock beside plain requests for a page file, in turn.
// The window starts it when TARNWICK_BRIDGE_TIMING is set and prints the console lines.
import { call } from '../bridge';

type Probe = { name: string; run: (i: number) => Promise<unknown> };

const PROBES: Probe[] = [
  // its message is drawn in the footer, so each call also costs a repaint
  { name: 'SendJsMsg', run: (i) => call('SendJsMsg', `message ${i}`) },
  // answered from memory and not drawn: the bridge alone
  { name: 'GetTransferSettings', run: () => call('GetTransferSettings') },
  // the floor: a page file from the window's own scheme, also a trip to the program and back
  { name: 'plain request', run: () => fetch('/').then((r) => r.text()) },
];

function summary(samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  return `mean ${mean.toFixed(3)} ms, median ${at(0.5).toFixed(3)} ms, p90 ${at(0.9).toFixed(3)} ms`;
}

export async function timeBridge(rounds = 1000): Promise<void> {
  await new Promise((r) => setTimeout(r, 1000)); // let the start's own calls settle
  const samples = PROBES.map(() => [] as number[]);
  for (let i = 0; i < rounds; i++) {
    for (const [p, probe] of PROBES.entries()) {
      const t = performance.now();
      await probe.run(i);
      samples[p].push(performance.now() - t);
    }
  }
  const means = samples.map((s) => s.reduce((a, b) => a + b, 0) / s.length);
  for (const [p, probe] of PROBES.entries())
    console.log(`tarnwick-bridge ${probe.name}: ${summary(samples[p])}, mean/plain ${(means[p] / means[PROBES.length - 1]).toFixed(2)}`);
  console.log(`tarnwick-bridge done over ${rounds} rounds`);
}
