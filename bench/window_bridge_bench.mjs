// Bridge round trip in the native window, timed by the page's own clock: 1000 SendJsMsg calls
// in turn with fetches of a page file from the window's own scheme (the floor of a round trip
// from the page to the program and back). Run under a display:
//   scripts/with-services.sh node bench/window_bridge_bench.mjs
import { readFileSync } from 'node:fs'
import { binary, startProcess, stopProcess, waitFor } from '../tests/e2e/helpers.mjs'

const app = startProcess(binary, [], { env: { ...process.env, TARNWICK_BRIDGE_TIMING: '1' } })
try {
  const line = await waitFor('the page\'s figures', () => /tarnwick-bridge .*/.exec(app.output)?.[0], 120000)
  console.log(line.replace('tarnwick-bridge ', 'window: '))
  console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').trim()}`)
} finally {
  await stopProcess(app)
}
