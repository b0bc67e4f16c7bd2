// The real binary in its native window, signed in to the emulator through its own sign-in
// dialog with typed keys, showing the file view; kept as a screenshot.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { copyFileSync, existsSync, rmSync } from 'node:fs'
import path from 'node:path'
import { artifacts, binary, pixel, sleep, startEmulator, startProcess, stopProcess, tempDir, waitFor } from './helpers.mjs'

const xdotool = (...args) => execFileSync('xdotool', args).toString()

function findWindow() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^tarnwick$').trim().split('\n')[0]
  } catch {
    return ''
  }
}

// The window's pixels, without the alpha channel its visual carries.
function capture(id, file) {
  const raw = `${file}.raw.png`
  execFileSync('import', ['-window', id, raw])
  execFileSync('convert', [raw, '-alpha', 'off', file])
  rmSync(raw, { force: true })
  return file
}

const brightness = (png, x, y) => Math.min(...pixel(png, x, y))

// Darkest grey level (0–1) in a box: text drawn there makes it low.
function darkest(png, x, y, w, h) {
  return Number(execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-colorspace', 'Gray', '-format', '%[fx:minima]', 'info:']).toString())
}

// Password dots along the middle of a text field: runs of at least 3 dark pixels (the
// caret is narrower).
function dotsIn(png, [x, y]) {
  const strip = execFileSync('convert', [png, '-crop', `260x1+${x - 134}+${y - 1}`, '+repage', '-colorspace', 'Gray', '-depth', '8', 'gray:-'])
  let dots = 0
  let run = 0
  for (const v of [...strip, 255]) {
    if (v < 110) {
      run++
    } else {
      if (run >= 3) dots++
      run = 0
    }
  }
  return dots
}

// A digest of the pixels in a box [x, y, w, h].
function signature(png, [x, y, w, h]) {
  return execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-format', '%#', 'info:']).toString()
}

// Window coordinates of the sign-in dialog at 1024 × 768: the dialog is centred.
const accessKeyField = [512, 383]
const secretKeyField = [512, 441]
const connectButton = [618, 498]
const dialogBody = [512, 300]
const sidebar = [100, 400]

test('signed in through the native sign-in dialog, the window shows the file view', { skip: !process.env.DISPLAY && 'no display' }, async () => {
  const emu = await startEmulator()
  // keys short enough that every typed character shows as a dot in its field
  const ak = `native-ak-${randomBytes(3).toString('hex')}`
  const sk = `native-sk-${randomBytes(3).toString('hex')}`
  await emu.control('POST', 'accounts', { ak, sk })
  await emu.control('POST', 'buckets', { ak, name: 'photos', private: false, region: 'z0' })
  await emu.control('POST', 'buckets', { ak, name: 'archive', private: true, region: 'z0' })
  for (const key of ['albums/2024/beach.jpg', 'docs/guide.md', 'README.md', 'notes.txt', 'sunset.png']) {
    await emu.control('PUT', `objects?bucket=photos&key=${encodeURIComponent(key)}`, `content of ${key}`)
  }
  // the secret key waits in the keyring; the access key only the page's storage can hold
  execFileSync('secret-tool', ['store', '--label=tarnwick test', 'xdg:schema', 'org.tarnwick.Account', 'entry', 'secret-key'], { input: sk })
  // a data folder of its own, so no local storage of an earlier run signs in by itself; the
  // caches stay shared, as a fresh one makes the web view's first start much slower
  const home = tempDir()
  const env = { ...process.env, ...emu.env, XDG_DATA_HOME: home }
  let app = startProcess(binary, [], { env })
  const work = path.join(home, 'shot.png')
  try {
    // A virtual X server can refuse one connection while it is busy; a second
    // start tells that apart from a program that cannot open the display.
    const windowOrExit = () => waitFor('the window', () => findWindow() || (app.exitCode !== null && 'exited'), 20000)
    let id = await windowOrExit().catch((e) => { throw new Error(`${e.message}; program output: ${app.output}`) })
    if (id === 'exited' && app.output.includes('cannot open display')) {
      console.log(`# started again after: ${app.output.trim()}`)
      app = startProcess(binary, [], { env })
      id = await windowOrExit().catch((e) => { throw new Error(`${e.message}; program output: ${app.output}`) })
    }
    assert.notEqual(id, 'exited', `the program ended: ${app.output}`)
    const click = ([x, y]) => xdotool('mousemove', '--window', id, String(x), String(y), 'click', '1')
    const settled = async (box) => {
      let last = ''
      await waitFor('the picture to settle', async () => {
        capture(id, work)
        const now = signature(work, box)
        if (now === last) return true
        last = now
        await sleep(150)
        return false
      }, 10000)
    }
    // The web view drops keys that arrive while the page is busy: a field is typed again
    // until it shows one dot for each character.
    const fill = async (field, text) => {
      for (let attempt = 1; ; attempt++) {
        click(field)
        // real key events (XTEST) to the window under the pointer: the web view ignores sent ones
        xdotool('key', 'ctrl+a')
        xdotool('type', '--delay', '30', text)
        try {
          await waitFor(`${text.length} dots in the field`, () => dotsIn(capture(id, work), field) === text.length, 5000)
          return
        } catch (error) {
          if (attempt === 3) throw error
        }
      }
    }
    const dialogShown = () => {
      capture(id, work)
      const dimmed = brightness(work, ...sidebar)
      return dimmed > 60 && dimmed < 180 && brightness(work, ...dialogBody) > 240
    }
    const signedIn = () => {
      capture(id, work)
      return brightness(work, ...sidebar) > 200
    }

    // The access key shows as text, so a dropped key cannot be counted there: the
    // service's answer tells, and a refused pair is typed again.
    const typeText = async (field, text) => {
      click(field)
      xdotool('key', 'ctrl+a')
      xdotool('type', '--delay', '30', text)
      await waitFor('text in the field', () => darkest(capture(id, work), field[0] - 134, field[1] - 10, 268, 20) < 0.4, 5000)
      await settled([field[0] - 134, field[1] - 10, 268, 20])
    }

    await waitFor('the sign-in dialog', dialogShown, 20000)
    for (let attempt = 1; ; attempt++) {
      await typeText(accessKeyField, ak)
      await fill(secretKeyField, sk)
      click(connectButton)
      try {
        await waitFor('the dialog to close', signedIn, 15000)
        break
      } catch (error) {
        if (attempt === 3) throw error
      }
    }

    // the first bucket opens: its rows draw dark text in the list and the sidebar lists buckets
    const shot = path.join(artifacts, 'native-file-view.png')
    await waitFor('the file rows', async () => {
      capture(id, shot)
      return darkest(shot, 260, 140, 500, 200) < 0.4 && darkest(shot, 10, 100, 200, 120) < 0.5
    }, 15000)
    await settled([0, 0, 1024, 768]) // the rows' entrance has finished; nothing has the caret
    capture(id, shot)
    assert.ok(brightness(shot, ...sidebar) > 200, 'no dimmed overlay left')
    const log = await emu.control('GET', 'log')
    assert.ok(log.some((e) => e.path === '/list' && /(^|&)bucket=photos(&|$)/.test(e.query) && e.status === 200),
      'the rows shown came from a listing of the first bucket')
  } catch (error) {
    // the last picture taken shows where it stopped
    if (existsSync(work)) copyFileSync(work, path.join(artifacts, 'native-file-view-failed.png'))
    throw error
  } finally {
    await stopProcess(app)
    await stopProcess(emu.child)
    rmSync(home, { recursive: true, force: true })
    execFileSync('secret-tool', ['clear', 'xdg:schema', 'org.tarnwick.Account', 'entry', 'secret-key'])
  }
})
