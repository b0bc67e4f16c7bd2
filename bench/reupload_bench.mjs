// A folder uploaded, then uploaded again unchanged, by the program as built now, against the
// emulator with a delay added to every request, in one run. The program runs in the loopback
// browser mode and is driven through the bridge as the page drives it: sign in, UploadFolder (its
// folder prompt answered on the bridge), the job rows read until the job has ended.
//
// It prints, for each upload: the seconds from the UploadFolder call to the job's end, the bytes
// of request bodies the emulator received on its upload hosts (form uploads and parts), the
// requests made in all, and the job's summary; then the second upload's time against the first.
//
//   node bench/reupload_bench.mjs [--files 2000] [--file-bytes 4096] [--delay-ms 20]
//        [--binary build/default/tarnwick]
import http from 'node:http'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { root, sleep, startEmulator, startProcess, stopProcess, tempDir, waitFor } from '../tests/e2e/helpers.mjs'

const options = {
  files: '2000',
  'file-bytes': '4096',
  'delay-ms': '20',
  binary: path.join(root, 'build/default/tarnwick'),
}
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '')
  if (!(name in options) || process.argv[i + 1] === undefined) {
    console.error(`unknown or incomplete option ${process.argv[i]}`)
    process.exit(2)
  }
  options[name] = process.argv[i + 1]
}
const files = Number(options.files)
const fileBytes = Number(options['file-bytes'])
const delayMs = Number(options['delay-ms'])
const account = { ak: 'reupload-bench-ak', sk: 'reupload-bench-sk' }
const BUCKET = 'reupload-bench'

// The folder, made once and kept for the next run.
function folder() {
  const dir = path.join(tmpdir(), `tarnwick-reupload-bench-${files}-${fileBytes}`)
  const done = path.join(dir, '.complete')
  if (existsSync(done)) return path.join(dir, 'files')
  rmSync(dir, { recursive: true, force: true })
  for (let i = 0; i < files; i++) {
    const sub = path.join(dir, 'files', `d${String(Math.floor(i / 100)).padStart(4, '0')}`)
    if (i % 100 === 0) mkdirSync(sub, { recursive: true })
    const body = Buffer.alloc(fileBytes, 97 + (i % 26))
    body.write(`file ${i}\n`)
    writeFileSync(path.join(sub, `f${String(i).padStart(6, '0')}.txt`), body)
  }
  writeFileSync(done, '')
  return path.join(dir, 'files')
}

const chosen = folder()
const emu = await startEmulator()
const state = tempDir('tarnwick-reupload-bench-state-')
let app
try {
  await emu.control('POST', 'accounts', account)
  await emu.control('POST', 'buckets', { ak: account.ak, name: BUCKET, region: 'z0' })
  await emu.control('POST', 'faults', { host: '*', path: '*', kind: 'delay', delayMs, count: 1e9 })
  app = startProcess(options.binary, ['--browser', '--no-open'], {
    env: { ...process.env, ...emu.env, XDG_STATE_HOME: state },
  })
  const launch = await waitFor('the launch file', () => /in a browser to use it: (\S+)/.exec(app.output)?.[1])
  const url = new URL(/url=([^"]+)"/.exec(readFileSync(launch, 'utf8'))[1].split('#')[0])
  const token = /token=([0-9a-f]+)/.exec(readFileSync(launch, 'utf8'))[1]
  const headers = { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token }
  const call = (op, ...args) =>
    new Promise((resolve, reject) => {
      const body = JSON.stringify({ op, args })
      const req = http.request({
        host: url.hostname, port: url.port, method: 'POST', path: '/__bridge/call', agent: false,
        headers: { ...headers, 'Content-Length': Buffer.byteLength(body) },
      }, (res) => {
        let text = ''
        res.on('data', (c) => (text += c))
        res.on('end', () => {
          const answer = JSON.parse(text)
          if (answer.ok) resolve(answer.value)
          else reject(new Error(`${op}: ${answer.error}`))
        })
      })
      req.on('error', (e) => reject(new Error(`${op}: ${e.message}; the program said: ${app.output.slice(-1500)}`)))
      req.end(body)
    })
  // The folder prompt is answered with the folder.
  let pending = ''
  const stream = http.get({ host: url.hostname, port: url.port, path: '/__bridge/events', headers }, (res) => {
    res.on('data', (chunk) => {
      pending += chunk.toString('utf8')
      let end
      while ((end = pending.indexOf('\n\n')) >= 0) {
        const block = pending.slice(0, end)
        pending = pending.slice(end + 2)
        if (!block.startsWith('data: ') || !block.includes('"__chooseFiles"')) continue
        const { payload } = JSON.parse(block.slice(6))
        fetch(`${url.origin}/__bridge/dialog`, { method: 'POST', headers, body: JSON.stringify({ id: payload.id, paths: [chosen] }) })
      }
    })
  })
  stream.on('error', () => {})
  await sleep(300)
  if ((await call('AKSK', account.ak, account.sk)) !== true) throw new Error('sign-in refused')

  const ended = new Set()
  async function uploadOnce() {
    await emu.control('DELETE', 'log')
    const t0 = performance.now()
    await call('UploadFolder', BUCKET, 'bench/')
    let job
    for (;;) {
      await sleep(100)
      if (app.exitCode !== null) throw new Error(`the program ended: ${app.output.slice(-2000)}`)
      const { rows } = await call('TransferRows')
      job = rows.find((r) => r.Kind === 'job' && !ended.has(r.ID) && ['done', 'error', 'canceled'].includes(r.Status))
      if (job) break
    }
    const seconds = (performance.now() - t0) / 1000
    ended.add(job.ID)
    const log = await emu.control('GET', 'log')
    const sent = log.filter((r) => r.host.startsWith('up-')).reduce((sum, r) => sum + (r.bodyLength ?? 0), 0)
    return { seconds, bytesSent: sent, requests: log.length, summary: job.ErrMsg }
  }

  const first = await uploadOnce()
  const second = await uploadOnce()
  stream.destroy()
  const objects = await emu.control('GET', `objects?bucket=${BUCKET}`)
  console.log(`${files} files of ${fileBytes} B, ${delayMs} ms added to each request; ${objects.length} objects at the end`)
  for (const [name, r] of [['first upload', first], ['again, unchanged', second]])
    console.log(`${name.padEnd(18)} ${r.seconds.toFixed(2).padStart(8)} s ${String(r.bytesSent).padStart(12)} B sent ${String(r.requests).padStart(7)} requests  ${r.summary}`)
  console.log(`second/first time: ${(second.seconds / first.seconds).toFixed(3)}`)
} finally {
  if (app) await stopProcess(app)
  await stopProcess(emu.child)
  rmSync(state, { recursive: true, force: true })
}
