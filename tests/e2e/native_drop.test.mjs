// The real binary in its native window: a file dragged from another desktop window and dropped
// onto the file view shows the drop target while it hovers and is uploaded once, byte-exact; the
// upload button offers files or a folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { copyFileSync, existsSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { artifacts, binary, pixel, root, sleep, startEmulator, startProcess, stopProcess, tempDir, waitFor } from './helpers.mjs'

const xdotool = (...args) => execFileSync('xdotool', args).toString()

function findWindow(name) {
  try {
    return xdotool('search', '--onlyvisible', '--name', name).trim().split('\n')[0]
  } catch {
    return ''
  }
}

function capture(id, file) {
  const raw = `${file}.raw.png`
  execFileSync('import', ['-window', id, raw])
  execFileSync('convert', [raw, '-alpha', 'off', file])
  rmSync(raw, { force: true })
  return file
}

const brightness = (png, x, y) => Math.min(...pixel(png, x, y))
const darkest = (png, x, y, w, h) =>
  Number(execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-colorspace', 'Gray', '-format', '%[fx:minima]', 'info:']).toString())
// How many pixels of a box are close to the page's primary blue (the drop target's dashed frame).
const bluish = (png, [x, y, w, h]) =>
  Number(execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-fuzz', '18%', '-fill', 'black', '+opaque', '#0066ff',
    '-fill', 'white', '-opaque', '#0066ff', '-colorspace', 'Gray', '-format', '%[fx:mean*w*h]', 'info:']).toString())

const signature = (png, [x, y, w, h]) =>
  execFileSync('convert', [png, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-format', '%#', 'info:']).toString()

// Window coordinates at 1024 × 768, as in the signed-in journey.
const accessKeyField = [512, 383]
const secretKeyField = [512, 441]
const connectButton = [618, 498]
const sidebar = [100, 400]
const fileView = [620, 420]
const uploadButton = [916, 70]
// a strip along the drop target's left edge
const frameStrip = [224, 150, 6, 500]

test('a file dropped from another window onto the native file view is uploaded once', { skip: !process.env.DISPLAY && 'no display' }, async () => {
  const emu = await startEmulator()
  const ak = `drop-ak-${randomBytes(3).toString('hex')}`
  const sk = `drop-sk-${randomBytes(3).toString('hex')}`
  await emu.control('POST', 'accounts', { ak, sk })
  await emu.control('POST', 'buckets', { ak, name: 'photos', private: false, region: 'z0' })
  for (const key of ['README.md', 'notes.txt']) await emu.control('PUT', `objects?bucket=photos&key=${key}`, `content of ${key}`)
  execFileSync('secret-tool', ['store', '--label=tarnwick test', 'xdg:schema', 'org.tarnwick.Account', 'entry', 'secret-key'], { input: sk })
  const home = tempDir()
  const dropped = path.join(home, 'dropped.bin')
  const bytes = randomBytes(700_000)
  writeFileSync(dropped, bytes)
  const env = { ...process.env, ...emu.env, XDG_DATA_HOME: home, XDG_STATE_HOME: path.join(home, 'state') }
  const app = startProcess(binary, [], { env })
  let source = null
  const work = path.join(home, 'shot.png')
  try {
    const id = await waitFor('the window', () => findWindow('^tarnwick$') || (app.exitCode !== null && 'exited'), 20000)
    assert.notEqual(id, 'exited', `the program ended: ${app.output}`)
    const click = ([x, y]) => xdotool('mousemove', '--window', id, String(x), String(y), 'click', '1')
    await waitFor('the sign-in dialog', () => {
      capture(id, work)
      const dimmed = brightness(work, ...sidebar)
      return dimmed > 60 && dimmed < 180
    }, 20000)
    await sleep(800) // the dialog's entrance
    // Keys typed on a busy machine can come out wrong; a refused sign-in is typed again, once.
    const signedIn = () => {
      capture(id, work)
      return brightness(work, ...sidebar) > 200 && darkest(work, 260, 140, 500, 200) < 0.4
    }
    for (let attempt = 0; ; attempt++) {
      for (const [field, text] of [[accessKeyField, ak], [secretKeyField, sk]]) {
        click(field)
        xdotool('key', 'ctrl+a', 'BackSpace')
        xdotool('type', '--delay', '40', text)
        await sleep(300)
      }
      click(connectButton)
      const ok = await waitFor('the file rows', signedIn, 20000).then(() => true, (e) => {
        if (attempt > 0) throw e
        return false
      })
      if (ok) break
    }
    await sleep(500)
    const before = bluish(capture(id, work), frameStrip)

    // another application's window, beside tarnwick's, drags the file
    source = startProcess('/usr/bin/python3', [path.join(root, 'tests/e2e/drag_source.py'), dropped])
    await waitFor('the drag source', () => source.output.includes('ready') || (source.exitCode !== null && 'exited'), 10000)
    const sourceId = await waitFor('its window', () => findWindow('^drag-source$'), 10000)
    xdotool('windowmove', sourceId, '1060', '640')
    await sleep(300)
    xdotool('mousemove', '1160', '700', 'mousedown', '1')
    for (const [x, y] of [[1150, 690], [1120, 670], [1000, 600], [800, 500], [650, 440], fileView]) {
      xdotool('mousemove', String(x), String(y))
      await sleep(120)
    }
    // the drop target covers the file view while the file hovers over it
    const hovering = path.join(artifacts, 'native-drop-target.png')
    await waitFor('the drop target', () => bluish(capture(id, hovering), frameStrip) > before + 100, 8000)
      .catch((e) => { throw new Error(`${e.message}; program output: ${app.output}`) })
    xdotool('mouseup', '1')
    await waitFor('the drag to end', () => source.output.includes('drag-end'), 8000)

    let got = null
    await waitFor('the dropped file', async () => {
      const keys = (await emu.control('GET', 'objects?bucket=photos')).map((o) => o.key)
      return keys.includes('dropped.bin')
    }, 30000)
    got = await emu.control('GET', 'objects?bucket=photos&key=dropped.bin')
    assert.ok(Buffer.compare(got, bytes) === 0, 'the dropped file arrived byte-exact')
    // once: the page did not send it a second time on its own
    // a form upload names its key in the log; a resumable one in its path
    const keyOf = (e) => e.key ?? Buffer.from(/\/objects\/([^/]+)\/uploads$/.exec(e.path)?.[1] ?? '', 'base64url').toString()
    const starts = (await emu.control('GET', 'log')).filter((e) => e.method === 'POST' && keyOf(e) === 'dropped.bin')
    assert.equal(starts.length, 1, 'one upload of the dropped file')
    await waitFor('the drop target gone', () => bluish(capture(id, work), frameStrip) < before + 100, 8000)
    await sleep(1500) // the file view refreshed with the new row
    capture(id, path.join(artifacts, 'native-drop-done.png'))

    // in the window the upload button offers files or a folder
    const menuBox = [850, 90, 170, 76]
    const plain = signature(capture(id, work), menuBox)
    click(uploadButton)
    const menuShot = path.join(artifacts, 'native-upload-menu.png')
    await waitFor('the upload menu', () => signature(capture(id, menuShot), menuBox) !== plain, 5000)
    click(sidebar)
  } catch (error) {
    if (existsSync(work)) copyFileSync(work, path.join(artifacts, 'native-drop-failed.png'))
    throw error
  } finally {
    if (source) await stopProcess(source)
    await stopProcess(app)
    await stopProcess(emu.child)
    rmSync(home, { recursive: true, force: true })
    execFileSync('secret-tool', ['clear', 'xdg:schema', 'org.tarnwick.Account', 'entry', 'secret-key'])
  }
})
