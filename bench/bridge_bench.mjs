// Bridge round trip in the loopback browser mode: 1000 sequential SendJsMsg
// calls beside 1000 fetches of a page file from the same server (the floor set
// by HTTP on loopback). Run after building: node bench/bridge_bench.mjs
import { startBrowserMode, stopProcess } from '../tests/e2e/helpers.mjs'

const rounds = Number(process.argv[2] ?? 1000)
const { child, url } = await startBrowserMode()
const base = url.split('#')[0]
const token = /token=([0-9a-f]+)/.exec(url)[1]

async function time(fn) {
  const samples = []
  for (let i = 0; i < rounds; i++) {
    const t = process.hrtime.bigint()
    await fn(i)
    samples.push(Number(process.hrtime.bigint() - t) / 1e6)
  }
  samples.sort((a, b) => a - b)
  return samples[samples.length >> 1]
}

try {
  const call = (i) =>
    fetch(`${base}__bridge/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token },
      body: JSON.stringify({ op: 'SendJsMsg', args: [`message ${i}`] }),
    }).then((r) => r.text())
  const file = () => fetch(`${base}favicon-does-not-exist`).then((r) => r.text())
  await time(call) // warm up connections
  const callMedian = await time(call)
  const fileMedian = await time(file)
  console.log(`SendJsMsg round trip: median ${callMedian.toFixed(3)} ms over ${rounds} calls`)
  console.log(`plain request to the same server: median ${fileMedian.toFixed(3)} ms`)
  console.log(`ratio call / plain request: ${(callMedian / fileMedian).toFixed(2)}`)
} finally {
  await stopProcess(child)
}
