// Process start to the page's first bridge call in the native window, observed from outside.
// The page's first call at start is LoadSecretKey, which asks the keyring over D-Bus: the first
// keyring message sent by the started process marks the call. Beside it: the window's MapNotify
// on the root window (xev) and the return of `xdotool search --sync`, which polls by itself.
// The program's own start timeline (TARNWICK_START_TRACE) is laid beside these, and after the
// start the process's threads are counted by name: ours are named tw-*, the rest belong to GTK,
// GLib and WebKit. With a second binary (a build of another revision) both run in turn, A B A B.
// Run under a display with a session bus and keyring:
//   scripts/with-services.sh node bench/window_start_bench.mjs [runs=7] [otherBinary]
import { spawn, execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { performance } from 'node:perf_hooks'
import { binary, sleep, startProcess, stopProcess, tempDir, waitFor } from '../tests/e2e/helpers.mjs'

const runs = Number(process.argv[2] ?? 7)
const binaries = [binary, ...(process.argv[3] ? [process.argv[3]] : [])]
if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error('Error: needs DISPLAY and a session bus; run it through scripts/with-services.sh')
  process.exit(1)
}

const nowEpochMs = () => performance.timeOrigin + performance.now()

// A long-running watcher whose output lines are kept with the time each arrived.
function watch(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'ignore'] })
  child.lines = []
  let rest = ''
  child.stdout.on('data', (d) => {
    const at = nowEpochMs()
    const parts = (rest + d).split('\n')
    rest = parts.pop()
    for (const text of parts) child.lines.push({ at, text })
  })
  return child
}

// Messages that open the keyring: the bus lookup of its name, then the Secret Service itself.
const monitor = watch('dbus-monitor', [
  '--session',
  "type='method_call',interface='org.freedesktop.DBus',arg0='org.freedesktop.secrets'",
  "type='method_call',interface='org.freedesktop.Secret.Service'",
  "type='method_call',path='/org/freedesktop/secrets'",
])
const xev = watch('xev', ['-root', '-event', 'substructure'])

const pids = new Map()
function pidOf(uniqueName) {
  if (!pids.has(uniqueName)) pids.set(uniqueName, askPid(uniqueName))
  return pids.get(uniqueName)
}
function askPid(uniqueName) {
  let out = ''
  try {
    out = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${uniqueName}`], { stdio: ['ignore', 'pipe', 'ignore'] }).toString()
  } catch {
    return null  // already gone: not the running program
  }
  return Number(/uint32 (\d+)/.exec(out)?.[1])
}

// The first keyring message after `from` sent by process `pid`, in epoch milliseconds.
function firstKeyringMessage(pid, from) {
  for (const { text } of monitor.lines) {
    const m = /^method call time=([\d.]+) sender=(\S+)/.exec(text)
    if (!m) continue
    const at = Number(m[1]) * 1000
    if (at < from) continue
    if (pidOf(m[2]) === pid) return at
  }
  return null
}

// The first window mapped on the root after `from` that is not an override-redirect one.
// xev writes each event over several lines; the mapped window and its override flag follow
// the "MapNotify event" line.
function firstMap(from) {
  const lines = xev.lines
  for (let i = 0; i + 1 < lines.length; i++) {
    if (lines[i].at < from || !lines[i].text.startsWith('MapNotify event')) continue
    const m = /window (0x[0-9a-f]+), override NO/.exec(lines[i + 1].text)
    if (m) return { at: lines[i].at, window: Number.parseInt(m[1], 16) }
  }
  return null
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b)
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

// Stages the program wrote, as milliseconds after the process was started.
function stagesOf(output, t0) {
  const stages = {}
  for (const m of output.matchAll(/^tarnwick-start (\S+) ([\d.]+)$/gm)) stages[m[1]] ??= Number(m[2]) - t0
  return stages
}

function threadsOf(pid) {
  const counts = { ours: 0, toolkit: 0, names: {} }
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    const name = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim()
    counts[name.startsWith('tw-') ? 'ours' : 'toolkit']++
    counts.names[name] = (counts.names[name] ?? 0) + 1
  }
  return counts
}

async function runOnce(path) {
  monitor.lines.length = 0
  xev.lines.length = 0
  const t0 = nowEpochMs()
  const app = startProcess(path, [], { env: { ...process.env, TARNWICK_START_TRACE: '1', XDG_STATE_HOME: tempDir('tarnwick-state-') } })
  const sync = startProcess('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^tarnwick$'])
  const syncReturned = sync.exited.then(() => nowEpochMs())
  try {
    const callAt = await waitFor('the first keyring message', () => firstKeyringMessage(app.pid, t0), 30000)
    const map = await waitFor('the window mapped', () => firstMap(t0), 30000)
    const syncAt = await syncReturned
    // xdotool may print X warnings beside the window ids
    const found = sync.output.split('\n').filter((l) => /^\d+$/.test(l.trim())).map(Number)
    if (!found.includes(map.window)) return null  // another window came first: run again
    await sleep(2000)
    return { call: callAt - t0, mapped: map.at - t0, sync: syncAt - t0, stages: stagesOf(app.output, t0), threads: threadsOf(app.pid) }
  } finally {
    await stopProcess(sync)
    await stopProcess(app)
  }
}

const results = binaries.map(() => [])
try {
  // both watchers report themselves before the first run
  await waitFor('dbus-monitor', () => monitor.lines.length > 0, 10000)
  await sleep(300)
  for (let i = 0; i < runs; i++) {
    for (const [b, path] of binaries.entries()) {
      let r = null
      for (let tries = 0; !r && tries < 3; tries++) r = await runOnce(path)
      if (!r) throw new Error('the first mapped window was never the one titled tarnwick')
      results[b].push(r)
      const stages = Object.entries(r.stages).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')
      console.log(`run ${i + 1} ${'AB'[b]}: first call ${r.call.toFixed(0)} ms, window mapped ${r.mapped.toFixed(0)} ms, ` +
        `xdotool --sync ${r.sync.toFixed(0)} ms; timeline: ${stages || '(no trace)'}`)
      await sleep(500)
    }
  }
  for (const [b, path] of binaries.entries()) {
    const rs = results[b]
    const stageNames = [...new Set(rs.flatMap((r) => Object.keys(r.stages)))]
    const timeline = stageNames.map((k) => `${k} ${median(rs.map((r) => r.stages[k]).filter((v) => v !== undefined)).toFixed(0)}`)
    const last = rs[rs.length - 1].threads
    console.log(`${'AB'[b]} ${path}: median of ${runs}: process start to the first call ${median(rs.map((r) => r.call)).toFixed(0)} ms (aim < 500 ms); ` +
      `window mapped ${median(rs.map((r) => r.mapped)).toFixed(0)} ms; xdotool --sync ${median(rs.map((r) => r.sync)).toFixed(0)} ms`)
    console.log(`  timeline (medians, ms after start): ${timeline.join(', ') || '(no trace)'}`)
    console.log(`  threads 2 s after the first call: ${last.ours} ours, ${last.toolkit} of the libraries ${JSON.stringify(last.names)}`)
  }
  if (binaries.length === 2) {
    const ratio = (k) => median(results[0].map((r, i) => r[k] / results[1][i][k])).toFixed(2)
    console.log(`ratio A/B, median of pairs: first call ${ratio('call')}, window mapped ${ratio('mapped')}`)
  }
  console.log(`load average at the end: ${execFileSync('cat', ['/proc/loadavg']).toString().trim()}`)
} finally {
  monitor.kill('SIGTERM')
  xev.kill('SIGTERM')
}
