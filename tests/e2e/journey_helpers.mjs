// Pieces shared by the user-journey tests: the emulator with a small account,
// the binary in browser mode, Chromium with a page that records its bridge
// calls, and sign-in through the dialog.
import { createRequire } from 'node:module'
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { artifacts, chromiumArgs, root, startBrowserMode, startEmulator, stopProcess, tempDir, waitFor } from './helpers.mjs'

const require = createRequire(path.join(root, 'frontend/package.json'))
export const { chromium } = require('playwright-core')

export function launchChromium(options = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs(), ...options })
}

// Control-API object upload with the object's own type (the lead's control()
// always sends JSON).
export async function putObject(emu, bucket, key, body, type = 'application/octet-stream') {
  const query = new URLSearchParams({ bucket, key })
  const response = await fetch(`${emu.ready.control}/objects?${query}`, {
    method: 'PUT',
    headers: { 'X-Emulator-Token': emu.ready.controlToken, 'Content-Type': type },
    body,
  })
  if (!response.ok) throw new Error(`put ${bucket}/${key}: ${response.status}`)
}

export async function objectKeys(emu, bucket) {
  return (await emu.control('GET', `objects?bucket=${encodeURIComponent(bucket)}`)).map((o) => o.key)
}

export async function objectText(emu, bucket, key) {
  return (await emu.control('GET', `objects?${new URLSearchParams({ bucket, key })}`)).toString('utf8')
}

const TYPES = { txt: 'text/plain', md: 'text/markdown', png: 'image/png', json: 'application/json' }

// account: {ak, sk, buckets: [{name, private, region, objects: {key: text | Buffer}}]}
export async function seedAccount(emu, account) {
  await emu.control('POST', 'accounts', { ak: account.ak, sk: account.sk })
  for (const b of account.buckets) {
    await emu.control('POST', 'buckets', { ak: account.ak, name: b.name, private: !!b.private, region: b.region ?? 'z0' })
    for (const [key, body] of Object.entries(b.objects ?? {})) {
      await putObject(emu, b.name, key, body, TYPES[key.split('.').pop()] ?? 'application/octet-stream')
    }
  }
}

// The emulator, an account of the test's own and the binary pointed at both.
export async function startStack({ account, emulatorArgs = [], env = {} } = {}) {
  const emu = await startEmulator(emulatorArgs)
  if (account) await seedAccount(emu, account)
  // A state folder of its own: no queue or settings kept by another run come back.
  const app = await startBrowserMode({ XDG_STATE_HOME: tempDir('tarnwick-state-'), ...emu.env, ...env })
  return {
    emu,
    app,
    url: app.url,
    async stop() {
      await stopProcess(app.child)
      await stopProcess(emu.child)
    },
  }
}

// Calls an operation of the back end the way the page does.
export async function bridgeCall(url, op, ...args) {
  const { origin, hash } = new URL(url)
  const token = /token=([0-9a-f]+)/.exec(hash)[1]
  const response = await fetch(`${origin}/__bridge/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': token },
    body: JSON.stringify({ op, args }),
  })
  const answer = await response.json()
  if (!answer.ok) throw new Error(answer.error)
  return answer.value
}

// A fresh context and page; `page.calls` lists the bridge operations the page
// called, in order, with their arguments.
export async function openPage(browser, url, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, ...contextOptions })
  const page = await context.newPage()
  page.calls = []
  page.on('request', (request) => {
    if (!request.url().endsWith('/__bridge/call')) return
    try {
      page.calls.push(JSON.parse(request.postData()))
    } catch {
      // not a call body
    }
  })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  // Toasts can be replaced or faded early by an older toast's timer, so every
  // text the toast shows is noted as it appears.
  await page.addInitScript(() => {
    window.__toasts = []
    let last = ''
    new MutationObserver(() => {
      const toast = document.getElementById('copy-toast')
      const now = toast && toast.style.display !== 'none' ? toast.textContent.trim() : ''
      if (now !== last && now !== '') window.__toasts.push(now)
      last = now
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true })
  })
  page.toastCursor = 0
  page.on('domcontentloaded', () => (page.toastCursor = 0))
  await page.goto(url)
  return page
}

export const ops = (page) => page.calls.map((c) => c.op)

// Types the keys into the sign-in dialog and waits for the first bucket.
export async function signIn(page, ak, sk) {
  await page.locator('#auth-modal').waitFor()
  const inputs = page.locator('#auth-modal input')
  await inputs.nth(0).fill(ak)
  await inputs.nth(1).fill(sk)
  await page.locator('#auth-modal button', { hasText: '连接' }).click()
  await page.locator('#auth-modal').waitFor({ state: 'detached' })
  await page.locator('.bucket.active').waitFor()
}

// Keys of the rows shown, folders first, once the list has settled on `expected`
// (or the current list when none is given).
export function rowKeys(page) {
  return page.locator('.dir-row, .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.key))
}

export async function waitForRows(page, expected, what = 'the rows') {
  const want = JSON.stringify(expected)
  let last
  await waitFor(`${what} ${want}`, async () => JSON.stringify((last = await rowKeys(page))) === want, 10000).catch(
    (e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`)
    },
  )
}

// Waits for the toast to show `text` after the toasts already waited for; a long operation
// passes a longer `timeoutMs`.
export async function waitForToast(page, text, timeoutMs = 15000) {
  let seen = []
  await waitFor(`the toast "${text}"`, async () => {
    seen = await page.evaluate(() => window.__toasts)
    const at = seen.indexOf(text, page.toastCursor)
    if (at >= 0) page.toastCursor = at + 1
    return at >= 0
  }, timeoutMs).catch((e) => {
    throw new Error(`${e.message}; toasts seen ${JSON.stringify(seen)}`)
  })
}

export async function tick(page, key) {
  await page.locator(`[data-key="${key}"] input.tick`).check()
}

export function shot(page, name) {
  return page.screenshot({ path: path.join(artifacts, `e2e-${name}.png`) })
}

export async function emulatorLog(emu) {
  return emu.control('GET', 'log')
}

// Raw RGB bytes of a PNG, with its size.
export function pngPixels(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file]).toString().split(' ').map(Number)
  const rgb = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 })
  return { w, h, at: (x, y) => [...rgb.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)] }
}

// A throw-away home for one journey: the program's downloads, settings and state all live in
// it. Answers the folder and the environment to start the stack with.
export function userHome(dir) {
  const home = path.join(dir, 'home')
  mkdirSync(home, { recursive: true })
  return {
    home,
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_STATE_HOME: path.join(home, '.local/state'), TMPDIR: dir },
  }
}

// The transfer panel of a fresh page, signed in.
export async function openTransfers(browser, url, account, viewport) {
  const page = await openPage(browser, url, viewport ? { viewport } : {})
  await signIn(page, account.ak, account.sk)
  await page.locator('#view-transfers').click()
  await page.locator('#transfer-list').waitFor()
  return page
}

// The transfer row whose remote path contains `key`.
export function taskCard(page, key) {
  return page.locator('.task-card', { has: page.locator('.task-path', { hasText: key }) })
}

export async function waitForTaskStatus(page, key, status, timeout = 30000) {
  let last
  await waitFor(`${key} ${status}`, async () => (last = await taskCard(page, key).getAttribute('data-status')) === status, timeout).catch((e) => {
    throw new Error(`${e.message}; last ${last}`)
  })
}

// Answers the page's delete dialog with 'cancel', 'trash' (移入回收站) or 'permanent' (永久删除);
// answers its question: what goes, then the first of the names.
export async function answerDelete(page, answer) {
  const modal = page.locator('#delete-modal')
  await modal.waitFor()
  const question = `${(await modal.locator('.delete-what').textContent()).trim()}\n${(await modal.locator('.delete-names').textContent()).trim()}`
  if (answer === 'cancel') {
    await modal.locator('.delete-cancel').click()
  } else {
    // with 回收站保留天数 0 there is no choice to make
    const way = modal.locator(answer === 'trash' ? 'input.to-trash' : 'input.permanent')
    if ((await way.count()) > 0) await way.check()
    await modal.locator('.delete-confirm').click()
  }
  await modal.waitFor({ state: 'detached' })
  return question
}
