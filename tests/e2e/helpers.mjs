// Shared pieces of the end-to-end tests: the built binary, the emulator and
// artifacts.
import { spawn, execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const binary = process.env.TARNWICK_BINARY ?? path.join(root, 'build/default/tarnwick')
export const artifacts = path.join(root, 'artifacts')
mkdirSync(artifacts, { recursive: true })

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function waitFor(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

// Collects a child's output so tests can wait for lines.
export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options })
  child.output = ''
  child.stdout.on('data', (d) => (child.output += d))
  child.stderr.on('data', (d) => (child.output += d))
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
  return child
}

export async function stopProcess(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
  await child.exited
  clearTimeout(timer)
}

// Starts the storage emulator and answers its ready record plus a control client.
export async function startEmulator(args = []) {
  const child = startProcess('node', [path.join(root, 'tools/kodo-emulator'), '--port', '0', ...args])
  const line = await waitFor('the emulator', () => child.output.includes('\n') && child.output.split('\n')[0])
  const ready = JSON.parse(line)
  const control = async (method, route, body) => {
    const response = await fetch(`${ready.control}/${route}`, {
      method,
      headers: { 'X-Emulator-Token': ready.controlToken, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : typeof body === 'string' || body instanceof Uint8Array ? body : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`)
    return response.headers.get('content-type')?.includes('json') ? response.json() : Buffer.from(await response.arrayBuffer())
  }
  return { child, ready, control, env: { TARNWICK_UC_HOSTS: ready.ucHosts.join(','), TARNWICK_CA_BUNDLE: ready.ca } }
}

// Starts tarnwick in the loopback browser mode; answers the process and the
// address with its token (read from the launch file, as a browser would).
export async function startBrowserMode(env = {}) {
  const child = startProcess(binary, ['--browser', '--no-open'], { env: { ...process.env, ...env } })
  const launch = await waitFor('the launch file', () => /in a browser to use it: (\S+)/.exec(child.output)?.[1])
  const html = readFileSync(launch, 'utf8')
  const url = /url=([^"]+)"/.exec(html)[1]
  return { child, url }
}

export function chromiumArgs() {
  return [
    '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic',
  ]
}

export function tempDir(prefix = 'tarnwick-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix))
}

export function pixel(png, x, y) {
  const text = execFileSync('convert', [png, '-format', `%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]`, '-crop', `1x1+${x}+${y}`, 'info:']).toString()
  return text.split(',').map(Number)
}
