// Bridge round trip in the native window, timed by the page's own clock: 1000 rounds of a
// SendJsMsg call (its message is drawn in the footer), a GetTransferSettings call (answered from
// memory, not drawn) and a fetch of a page file from the window's own scheme (the floor of a
// round trip from the page to the program and back), with mean, median and p90 of each. The
// program adds its own share, hop by hop: from the call's arrival to its answer on a call thread,
// from there to the main loop, and the reply into the page. Run under a display:
//   scripts/with-services.sh node bench/window_bridge_bench.mjs [otherBinary]
import { readFileSync } from 'node:fs'
import { binary, startProcess, stopProcess, tempDir, waitFor } from '../tests/e2e/helpers.mjs'

async function measure(path) {
  const app = startProcess(path, [], { env: { ...process.env, TARNWICK_BRIDGE_TIMING: '1', XDG_STATE_HOME: tempDir('tarnwick-state-') } })
  try {
    await waitFor('the page\'s figures', () => /tarnwick-bridge .*over \d+/.test(app.output), 180000)
    return app.output.split('\n').filter((l) => /tarnwick-(bridge|hops) /.test(l))
      .map((l) => l.replace(/.*tarnwick-(bridge|hops) /, (_, k) => k === 'bridge' ? 'page: ' : 'program: '))
  } finally {
    await stopProcess(app)
  }
}

for (const [i, path] of [binary, ...(process.argv[2] ? [process.argv[2]] : [])].entries()) {
  console.log(`${'AB'[i]} ${path}`)
  for (const line of await measure(path)) console.log(`  ${line}`)
}
console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').trim()}`)
