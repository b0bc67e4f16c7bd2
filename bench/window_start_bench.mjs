// Process start to the page's first bridge call in the native window, observed from outside.
// The page's first call at start is LoadSecretKey, which asks the keyring over D-Bus: the first
// keyring message sent by the started process marks the call. Beside it: the window's MapNotify
// on the root window (xev) and the return of `xdotool search --sync`, which polls by itself.
// Run under a display with a session bus and keyring:
//   scripts/with-services.sh node bench/window_start_bench.mjs [runs=7]
import { spawn, execFileSync } from 'node:child_process'
import { performance } from 'node:perf_hooks'
import { binary, sleep, startProcess, stopProcess, waitFor } from '../tests/e2e/helpers.mjs'

const runs = Number(process.argv[2] ?? 7)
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

const results = { call: [], mapped: [], sync: [] }
try {
  // both watchers report themselves before the first run
  await waitFor('dbus-monitor', () => monitor.lines.length > 0, 10000)
  await sleep(300)
  for (let i = 0; i < runs; i++) {
    monitor.lines.length = 0
    xev.lines.length = 0
    const t0 = nowEpochMs()
    const app = startProcess(binary, [])
    const sync = startProcess('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^tarnwick$'])
    const syncReturned = sync.exited.then(() => nowEpochMs())
    try {
      const callAt = await waitFor('the first keyring message', () => firstKeyringMessage(app.pid, t0), 30000)
      const map = await waitFor('the window mapped', () => firstMap(t0), 30000)
      const syncAt = await syncReturned
      const found = sync.output.trim().split('\n').map(Number)
      if (!found.includes(map.window)) throw new Error(`the first mapped window ${map.window} is not titled tarnwick (${found})`)
      results.call.push(callAt - t0)
      results.mapped.push(map.at - t0)
      results.sync.push(syncAt - t0)
      console.log(`run ${i + 1}: first call ${(callAt - t0).toFixed(0)} ms, window mapped ${(map.at - t0).toFixed(0)} ms, xdotool --sync ${(syncAt - t0).toFixed(0)} ms`)
    } finally {
      await stopProcess(sync)
      await stopProcess(app)
    }
    await sleep(500)
  }
  console.log(`median of ${runs}: process start to the first call ${median(results.call).toFixed(0)} ms (aim < 500 ms); ` +
    `window mapped ${median(results.mapped).toFixed(0)} ms; xdotool --sync ${median(results.sync).toFixed(0)} ms`)
  console.log(`load average at the end: ${execFileSync('cat', ['/proc/loadavg']).toString().trim()}`)
} finally {
  monitor.kill('SIGTERM')
  xev.kill('SIGTERM')
}
