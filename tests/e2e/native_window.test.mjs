// The real binary in its native window under the virtual display.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { artifacts, binary, pixel, sleep, startProcess, stopProcess, tempDir, waitFor } from './helpers.mjs'

// A state folder of its own for each start: one program runs per state folder, and a start
// that finds it taken hands over to the running one.
const ownState = () => ({ ...process.env, XDG_STATE_HOME: tempDir('tarnwick-state-') })

function findWindow() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^tarnwick$']).toString().trim().split('\n')[0]
  } catch {
    return ''
  }
}

test('the window opens frameless at 1024 × 768 and the page talks to the back end', { skip: !process.env.DISPLAY && 'no display' }, async () => {
  const app = startProcess(binary, [], { env: ownState() })
  try {
    const id = await waitFor('the window', findWindow, 20000)
    const info = execFileSync('xwininfo', ['-id', id]).toString()
    assert.match(info, /Width: 1024/)
    assert.match(info, /Height: 768/)
    // no decorations: the Motif hints ask the window manager for none
    assert.match(execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS']).toString(), /= 0x2, 0x0/)

    // The page asks the back end for the stored key at start; with none it
    // shows the sign-in dialog over a dimmed view, so a dimmed sidebar proves
    // that the call went there and back.
    const shot = path.join(artifacts, 'native-window.png')
    await waitFor('the sign-in dialog', async () => {
      execFileSync('import', ['-window', id, shot])
      // dimmed light grey, not the window's dark background before the page draws
      const [r, g, b] = pixel(shot, 100, 400)
      return [r, g, b].every((c) => c > 80 && c < 180) && Math.max(r, g, b) - Math.min(r, g, b) < 24
    }, 20000)
  } finally {
    await stopProcess(app)
  }
})

test('without a display the program says why and exits with status 1', async () => {
  const env = ownState()
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const app = startProcess(binary, [], { env })
  const { code } = await app.exited
  assert.equal(code, 1)
  assert.match(app.output, /^Error: cannot open display/m)
})

test('an unknown argument is refused', async () => {
  const app = startProcess(binary, ['--frobnicate'])
  const { code } = await app.exited
  assert.notEqual(code, 0)
  assert.match(app.output, /^Error: unknown argument: --frobnicate/m)
  await sleep(0)
})
