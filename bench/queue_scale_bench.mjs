// A folder of small files uploaded through the queue, by the program as built now ("after")
// and by the program of an earlier commit ("before"), in the same run, against the emulator
// with a delay added to every request. Both run in the loopback browser mode and are driven
// through the bridge as the page drives them: sign in, UploadFolder (its folder prompt is
// answered on the bridge), the event stream read the whole time.
//
// For each size it prints:
//   files/s           - files uploaded per second, from the UploadFolder call to the queue's end
//   CPU s             - the program's user + system CPU over the same span (/proc/<pid>/stat)
//   peak MiB          - the program's peak resident memory (VmHWM)
//   queue B/file      - bytes the program wrote to storage (write_bytes of /proc/<pid>/io, which
//                       counts nothing sent on sockets: the queue's files are all it writes),
//                       per finished file
//   pushed B/file     - bytes read on the event stream, per finished file
// then before and after side by side, with after/before ratios.
//
//   node bench/queue_scale_bench.mjs [--sizes 1000,10000,100000] [--before-sizes 1000,10000]
//        [--before 7ef3790 | --before-binary PATH] [--after-binary PATH] [--delay-ms 20]
//        [--file-bytes 1024]
// A smoke run: node bench/queue_scale_bench.mjs --sizes 200 --before-sizes 200
// The commit is built once into build/bench-before-<commit> (git archive + cmake, without
// tests or the page: the page is not needed to drive the bridge).
import http from 'node:http'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { root, sleep, startEmulator, startProcess, stopProcess, tempDir, waitFor } from '../tests/e2e/helpers.mjs'

const options = {
  sizes: '1000,10000,100000',
  'before-sizes': '1000,10000',
  before: '7ef3790',
  'before-binary': '',
  'after-binary': path.join(root, 'build/default/tarnwick'),
  'delay-ms': '20',
  'file-bytes': '1024',
}
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '')
  if (!(name in options) || process.argv[i + 1] === undefined) {
    console.error(`unknown or incomplete option ${process.argv[i]}`)
    process.exit(2)
  }
  options[name] = process.argv[i + 1]
}
const sizesOf = (text) => text.split(',').filter(Boolean).map(Number)
const sizes = sizesOf(options.sizes)
const beforeSizes = sizesOf(options['before-sizes'])
const delayMs = Number(options['delay-ms'])
const fileBytes = Number(options['file-bytes'])
const account = { ak: 'queue-bench-ak', sk: 'queue-bench-sk' }
const BUCKET = 'queue-bench'

// The program of `commit`, built once; the build is kept for the next run.
function buildBefore(commit) {
  const full = execFileSync('git', ['-C', root, 'rev-parse', '--short=12', commit], { encoding: 'utf8' }).trim()
  const dir = path.join(root, 'build', `bench-before-${full}`)
  const program = path.join(dir, 'build/tarnwick')
  if (existsSync(program)) return program
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(path.join(dir, 'src'), { recursive: true })
  console.log(`building ${full} into ${dir} ...`)
  execFileSync('sh', ['-c', `git -C "${root}" archive ${full} | tar -x -C "${dir}/src"`], { stdio: 'inherit' })
  // the embedded page only has to exist
  mkdirSync(path.join(dir, 'src/frontend/dist'), { recursive: true })
  writeFileSync(path.join(dir, 'src/frontend/dist/index.html'), '<!doctype html><title>tarnwick</title>')
  const env = { ...process.env, CCACHE_BASEDIR: path.dirname(root) }
  execFileSync('cmake', ['-S', path.join(dir, 'src'), '-B', path.join(dir, 'build'), '-G', 'Ninja',
    '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DTARNWICK_BUILD_TESTS=OFF', '-DTARNWICK_BUILD_PAGE=OFF',
    '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache', '-DCMAKE_C_COMPILER_LAUNCHER=ccache'], { stdio: 'inherit', env })
  execFileSync('cmake', ['--build', path.join(dir, 'build'), '--target', 'tarnwick'], { stdio: 'inherit', env })
  return program
}

// One folder of n files per size, shared by both programs.
function folderOf(n) {
  const dir = path.join(tmpdir(), `tarnwick-queue-bench-${n}-${fileBytes}`)
  const done = path.join(dir, '.complete')
  if (existsSync(done)) return path.join(dir, 'files')
  rmSync(dir, { recursive: true, force: true })
  // a hundred files to a folder, as photo libraries and source trees have them
  for (let i = 0; i < n; i++) {
    const sub = path.join(dir, 'files', `d${String(Math.floor(i / 100)).padStart(4, '0')}`)
    if (i % 100 === 0) mkdirSync(sub, { recursive: true })
    const body = Buffer.alloc(fileBytes, 97 + (i % 26))
    body.write(`file ${i}\n`)
    writeFileSync(path.join(sub, `f${String(i).padStart(6, '0')}.txt`), body)
  }
  writeFileSync(done, '')
  return path.join(dir, 'files')
}

const procStat = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
const cpuSeconds = (pid) => {
  const f = procStat(pid)
  return (Number(f[11]) + Number(f[12])) / 100 // utime + stime, in clock ticks of 1/100 s
}
const peakMiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
const writeBytes = (pid) => Number(/^write_bytes:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/io`, 'utf8'))[1])

async function runOnce(program, n) {
  const folder = folderOf(n)
  const emu = await startEmulator()
  const state = tempDir('tarnwick-queue-bench-state-')
  let app
  try {
    await emu.control('POST', 'accounts', account)
    await emu.control('POST', 'buckets', { ak: account.ak, name: BUCKET, region: 'z0' })
    await emu.control('POST', 'faults', { host: '*', path: '*', kind: 'delay', delayMs, count: 1e9 })

    app = startProcess(program, ['--browser', '--no-open'], {
      env: { ...process.env, ...emu.env, XDG_STATE_HOME: state },
    })
    const launch = await waitFor('the launch file', () => /in a browser to use it: (\S+)/.exec(app.output)?.[1])
    const url = new URL(/url=([^"]+)"/.exec(readFileSync(launch, 'utf8'))[1].split('#')[0])
    const token = /token=([0-9a-f]+)/.exec(readFileSync(launch, 'utf8'))[1]
    const headers = { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token }
    // A connection of its own per call: a kept-alive one may be closed by the server just as
    // a call is sent on it.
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

    // The page's event stream: every byte is counted; a folder prompt is answered with the folder.
    let pushed = 0
    let counting = false
    let pending = ''
    const stream = http.get({ host: url.hostname, port: url.port, path: '/__bridge/events', headers }, (res) => {
      res.on('data', (chunk) => {
        if (counting) pushed += chunk.length
        pending += chunk.toString('utf8')
        let end
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const block = pending.slice(0, end)
          pending = pending.slice(end + 2)
          if (!block.startsWith('data: ') || !block.includes('"__chooseFiles"')) continue
          const { payload } = JSON.parse(block.slice(6))
          fetch(`${url.origin}/__bridge/dialog`, { method: 'POST', headers, body: JSON.stringify({ id: payload.id, paths: [folder] }) })
        }
      })
    })
    stream.on('error', () => {})
    await sleep(300) // the stream is subscribed before the prompt is asked for

    if ((await call('AKSK', account.ak, account.sk)) !== true) throw new Error('sign-in refused')
    const pid = app.pid
    const cpu0 = cpuSeconds(pid)
    const written0 = writeBytes(pid)
    const t0 = performance.now()
    counting = true
    await call('UploadFolder', BUCKET, 'bench/').catch((e) => {
      throw new Error(`UploadFolder: ${e.message}; the program said: ${app.output.slice(-1500)}`)
    })
    // The end: nothing active, and every file at the emulator.
    let stored = 0
    let lastCheck = 0
    for (;;) {
      await sleep(200)
      if (app.exitCode !== null) throw new Error(`the program ended: ${app.output.slice(-2000)}`)
      if ((await call('ActiveTransfers')) !== 0) continue
      if (performance.now() - lastCheck < 1000) continue
      lastCheck = performance.now()
      stored = (await emu.control('GET', `objects?bucket=${BUCKET}`)).length
      if (stored >= n) break
    }
    const seconds = (performance.now() - t0) / 1000
    const figures = {
      n,
      filesPerSecond: n / seconds,
      cpuSeconds: cpuSeconds(pid) - cpu0,
      peakMiB: peakMiB(pid),
      queueBytesPerFile: (writeBytes(pid) - written0) / n,
      pushedBytesPerFile: pushed / n,
    }
    counting = false
    stream.destroy()
    return figures
  } finally {
    if (app) await stopProcess(app)
    await stopProcess(emu.child)
    rmSync(state, { recursive: true, force: true })
  }
}

const COLUMNS = [
  ['files/s', 'filesPerSecond', 1],
  ['CPU s', 'cpuSeconds', 2],
  ['peak MiB', 'peakMiB', 1],
  ['queue B/file', 'queueBytesPerFile', 0],
  ['pushed B/file', 'pushedBytesPerFile', 0],
]
const cell = (v, digits) => (v === undefined ? '-' : v.toFixed(digits)).padStart(14)

const beforeProgram = beforeSizes.length
  ? options['before-binary'] || buildBefore(options.before)
  : null
const afterProgram = options['after-binary']
console.log(`after: ${afterProgram}\nbefore: ${beforeProgram ?? '(not run)'} (${options['before-binary'] ? 'given' : options.before})`)
console.log(`${fileBytes} B files, ${delayMs} ms added to each request\n`)

const results = []
for (const n of [...new Set([...sizes, ...beforeSizes])].sort((a, b) => a - b)) {
  const row = { n }
  if (beforeSizes.includes(n)) {
    row.before = await runOnce(beforeProgram, n)
    console.log(`before ${n}: ${JSON.stringify(row.before)}`)
  }
  if (sizes.includes(n)) {
    row.after = await runOnce(afterProgram, n)
    console.log(`after  ${n}: ${JSON.stringify(row.after)}`)
  }
  results.push(row)
}

console.log('\n' + 'files'.padStart(8) + '  ' + 'run'.padEnd(13) + COLUMNS.map(([name]) => name.padStart(14)).join(''))
for (const row of results) {
  for (const which of ['before', 'after']) {
    if (row[which]) console.log(String(row.n).padStart(8) + '  ' + which.padEnd(13) + COLUMNS.map(([, key, d]) => cell(row[which][key], d)).join(''))
  }
  if (row.before && row.after) {
    console.log(String(row.n).padStart(8) + '  ' + 'after/before'.padEnd(13) +
      COLUMNS.map(([, key]) => cell(row.before[key] ? row.after[key] / row.before[key] : undefined, 2)).join(''))
  }
}
