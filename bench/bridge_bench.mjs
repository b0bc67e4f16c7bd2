// Bridge round trip in the loopback browser mode: sequential SendJsMsg calls beside fetches of a
// page file from the same server (the floor set by HTTP on loopback), taken in turn, call then
// plain request, so that a machine whose speed drifts slows both alike. Two clients: fetch (as a
// page does) and node:http on one kept-alive connection (less client overhead, so the server's
// share shows). Then the idle process: its threads by name, resident memory and CPU over a quiet
// spell. Run after building: node bench/bridge_bench.mjs [rounds=1000] [idleSeconds=10]
import http from 'node:http'
import { readFileSync, readdirSync } from 'node:fs'
import { startBrowserMode, stopProcess, sleep } from '../tests/e2e/helpers.mjs'

const rounds = Number(process.argv[2] ?? 1000)
const idleSeconds = Number(process.argv[3] ?? 10)
const { child, url } = await startBrowserMode()
const base = new URL(url.split('#')[0])
const token = /token=([0-9a-f]+)/.exec(url)[1]
const callBody = (i) => JSON.stringify({ op: 'SendJsMsg', args: [`message ${i}`] })
const callHeaders = { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token }

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1]

// Times a and b in turn; answers both medians and the median of the pair ratios.
async function inTurn(a, b) {
  const ta = [], tb = [], ratio = []
  for (let i = 0; i < rounds; i++) {
    let t = process.hrtime.bigint()
    await a(i)
    const da = Number(process.hrtime.bigint() - t) / 1e6
    t = process.hrtime.bigint()
    await b(i)
    const db = Number(process.hrtime.bigint() - t) / 1e6
    ta.push(da); tb.push(db); ratio.push(da / db)
  }
  return { a: median(ta), b: median(tb), ratio: median(ratio) }
}

const fetchCall = (i) =>
  fetch(`${base.origin}/__bridge/call`, { method: 'POST', headers: callHeaders, body: callBody(i) }).then((r) => r.text())
const fetchFile = () => fetch(`${base.origin}/favicon-does-not-exist`).then((r) => r.text())

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 })
const httpRequest = (method, path, body = '', headers = {}) =>
  new Promise((resolve, reject) => {
    const req = http.request(
      { host: base.hostname, port: base.port, method, path, agent, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } },
      (res) => { res.resume(); res.on('end', resolve) })
    req.on('error', reject)
    req.end(body)
  })
const httpCall = (i) => httpRequest('POST', '/__bridge/call', callBody(i), callHeaders)
const httpFile = () => httpRequest('GET', '/favicon-does-not-exist')

// Our threads are named tw-*; the rest are the libraries' own.
function threads(pid) {
  const names = readdirSync(`/proc/${pid}/task`).map((t) => readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim())
  const counts = {}
  for (const n of names) counts[n] = (counts[n] ?? 0) + 1
  return { total: names.length, counts }
}
const residentMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
  return Number(fields[11]) + Number(fields[12])  // utime + stime
}

try {
  await inTurn(fetchCall, fetchFile)  // warm up connections
  const f = await inTurn(fetchCall, fetchFile)
  const h = await inTurn(httpCall, httpFile)
  console.log(`fetch: SendJsMsg median ${f.a.toFixed(3)} ms, plain request ${f.b.toFixed(3)} ms, ratio ${f.ratio.toFixed(2)} (median of ${rounds} pairs)`)
  console.log(`node:http: SendJsMsg median ${h.a.toFixed(3)} ms, plain request ${h.b.toFixed(3)} ms, ratio ${h.ratio.toFixed(2)}`)
  agent.destroy()
  // a connected page keeps its event stream open
  const events = new AbortController()
  fetch(`${base.origin}/__bridge/events`, { headers: { 'X-Tarnwick-Token': token }, signal: events.signal })
    .then((r) => r.body.pipeTo(new WritableStream())).catch(() => {})
  // the server lets kept-alive connections go after 5 s and spare threads after 5 s more
  await sleep(12000)
  const ticks = cpuTicks(child.pid)
  await sleep(idleSeconds * 1000)
  const idleCpu = ((cpuTicks(child.pid) - ticks) / 100 / idleSeconds) * 100
  const t = threads(child.pid)
  console.log(`idle: ${t.total} threads ${JSON.stringify(t.counts)}, resident ${residentMiB(child.pid).toFixed(1)} MiB, ` +
    `CPU ${idleCpu.toFixed(2)} % of a core over ${idleSeconds} s`)
  events.abort()
  console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').trim()}`)
} finally {
  await stopProcess(child)
}
