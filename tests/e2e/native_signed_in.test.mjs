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
const dialogTitle = [352, 277, 320, 80]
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
  const env = { ...process.env, ...emu.env, XDG_DATA_HOME: home, XDG_STATE_HOME: path.join(home, 'state') }
  const app = startProcess(binary, [], { env })
  const work = path.join(home, 'shot.png')
  try {
    // A program that cannot start (no display, say) fails the journey with its own words.
    const id = await waitFor('the window', () => findWindow() || (app.exitCode !== null && 'exited'), 20000)
      .catch((e) => { throw new Error(`${e.message}; program output: ${app.output}`) })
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
    // Typed once, into a page that has finished drawing; a key the program loses fails the
    // journey rather than being typed again (the access key shows as text, so a lost key there
    // shows as a refused sign-in).
    const type = (field, text) => {
      click(field)
      // real key events (XTEST) to the window under the pointer: the web view ignores sent ones
      xdotool('type', '--delay', '30', text)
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

    await waitFor('the sign-in dialog', dialogShown, 20000)
    await settled(dialogTitle) // the dialog's entrance has finished (the caret blinks below it)
    type(accessKeyField, ak)
    await waitFor('text in the access key field', () => darkest(capture(id, work), accessKeyField[0] - 134, accessKeyField[1] - 10, 268, 20) < 0.4, 5000)
    type(secretKeyField, sk)
    await waitFor(`${sk.length} dots in the secret key field`, () => dotsIn(capture(id, work), secretKeyField) === sk.length, 5000)
    click(connectButton)
    await waitFor('the dialog to close', signedIn, 15000)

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
