// Signing out and closing while transfers run or wait: the page asks first; a sign-out pauses
// (or cancels) them and no transfer goes on under the key signed out, nor under another
// account's; a close keeps the queue for the next start.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { bridgeCall, emulatorLog, launchChromium, openPage, seedAccount, shot, signIn, userHome } from './journey_helpers.mjs'
import { startBrowserMode, startEmulator, stopProcess, tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'signout-bucket'
const NAMES = ['s1.bin', 's2.bin', 's3.bin', 's4.bin']
const first = {
  ak: 'signout-ak',
  sk: 'signout-sk',
  buckets: [{ name: BUCKET, objects: Object.fromEntries(NAMES.map((n) => [n, randomBytes(1 << 20)])) }],
}
const second = { ak: 'other-ak', sk: 'other-sk', buckets: [{ name: 'other-bucket', objects: { 'o.txt': 'o' } }] }

const statuses = (page) => page.locator('.task-card').evaluateAll((cards) => cards.map((c) => c.dataset.status).sort())
const labels = (page) => page.locator('.task-card .task-label').allTextContents()

async function waitForStatuses(page, want, what) {
  let last = []
  await waitFor(what, async () => JSON.stringify((last = await statuses(page))) === JSON.stringify([...want].sort()), 20000).catch((e) => {
    throw new Error(`${e.message}; last ${last.join(',')}`)
  })
}

async function shotBoth(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await shot(page, `${name}-${width}`)
  }
  await page.setViewportSize({ width: 1024, height: 768 })
}

async function showTransfers(page) {
  await page.locator('#view-transfers').click()
  await page.locator('#transfer-settings').waitFor()
}

// Requests that reached the download host of the first account's bucket.
async function downloadRequests(emu) {
  return (await emulatorLog(emu)).filter((e) => String(e.host).startsWith(`${BUCKET}.`)).length
}

test('sign-out with transfers running: asked first; paused and kept, or cancelled; never run under another key', async () => {
  const dir = tempDir()
  const { env: homeEnv } = userHome(dir)
  const emu = await startEmulator()
  await seedAccount(emu, first)
  await seedAccount(emu, second)
  const app = await startBrowserMode({ ...emu.env, ...homeEnv })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, app.url)
    await signIn(page, first.ak, first.sk)
    // downloads that cannot finish: three run, one waits
    await emu.control('POST', 'faults', { host: `${BUCKET}.z0.kodo.localhost`, path: '*', kind: 'delay', delayMs: 600000, count: 1000 })
    await bridgeCall(app.url, 'Download', BUCKET, NAMES)
    await showTransfers(page)
    await waitForStatuses(page, ['running', 'running', 'running', 'waiting'], 'three running, one waiting')

    // asked first; "不退出" leaves everything as it was
    await page.locator('#sign-out').click()
    const modal = page.locator('#choice-modal')
    await modal.locator('.choice-text', { hasText: '还有 4 个传输任务正在进行或等待' }).waitFor()
    await shotBoth(page, 'sign-out-asks')
    await modal.locator('.choice-stay').click()
    await modal.waitFor({ state: 'detached' })
    assert.equal(await page.locator('#auth-modal').count(), 0)
    await waitForStatuses(page, ['running', 'running', 'running', 'waiting'], 'still running after "不退出"')

    // pause and keep: signed out, nothing runs
    await page.locator('#sign-out').click()
    await modal.locator('.choice-pause').click()
    await page.locator('#auth-modal').waitFor()
    assert.equal(await bridgeCall(app.url, 'ActiveTransfers'), 0, 'nothing runs or waits once signed out')
    assert.equal(await page.locator('.task-card').count(), 0, 'nothing of the account behind the dialog')
    await shotBoth(page, 'signed-out')

    // another account: the first one's tasks stay paused, saying why, and none of them runs
    await emu.control('DELETE', 'log')
    await signIn(page, second.ak, second.sk)
    await showTransfers(page)
    await waitForStatuses(page, ['paused', 'paused', 'paused', 'paused'], 'paused under the other account')
    // the reason follows the sign-in with the next push
    const otherAccount = '此任务属于另一个账号，已暂停；点继续将用当前账号传输'
    await waitFor('each row to give the other account as the reason', async () => (await labels(page)).every((l) => l === otherAccount), 10000)
      .catch(async () => assert.fail((await labels(page)).join('|')))
    await shotBoth(page, 'other-account-paused')
    assert.equal(await downloadRequests(emu), 0, 'none of them was downloaded under the other key')

    // signed out with nothing running: the plain question; then the first account again, and its tasks go on
    page.once('dialog', (d) => void d.accept())
    await page.locator('#sign-out').click()
    await page.locator('#auth-modal').waitFor()
    await signIn(page, first.ak, first.sk)
    await showTransfers(page)
    await waitForStatuses(page, ['running', 'running', 'running', 'waiting'], 'going on under their own account')

    // cancel: the tasks end, and stay ended after a sign-in
    await page.locator('#sign-out').click()
    await modal.locator('.choice-cancel').click()
    await page.locator('#auth-modal').waitFor()
    await signIn(page, first.ak, first.sk)
    await showTransfers(page)
    await waitForStatuses(page, ['canceled', 'canceled', 'canceled', 'canceled'], 'cancelled at the sign-out')
  } finally {
    await browser.close()
    await stopProcess(app.child)
    await stopProcess(emu.child)
  }
})

test('close with transfers running: asked first; the queue comes back after the close', async () => {
  const dir = tempDir()
  const { env: homeEnv } = userHome(dir)
  const emu = await startEmulator()
  await seedAccount(emu, first)
  const env = { ...emu.env, ...homeEnv }
  let app = await startBrowserMode(env)
  const browser = await launchChromium()
  try {
    let page = await openPage(browser, app.url)
    await signIn(page, first.ak, first.sk)
    await emu.control('POST', 'faults', { host: `${BUCKET}.z0.kodo.localhost`, path: '*', kind: 'delay', delayMs: 600000, count: 1000 })
    await bridgeCall(app.url, 'Download', BUCKET, NAMES.slice(0, 2))
    await showTransfers(page)
    await waitForStatuses(page, ['running', 'running'], 'two running')

    await page.locator('#win-close').click()
    const modal = page.locator('#choice-modal')
    await modal.locator('.choice-text', { hasText: '还有 2 个传输任务正在进行或等待' }).waitFor()
    await shotBoth(page, 'close-asks')
    await modal.locator('.choice-stay').click()
    await modal.waitFor({ state: 'detached' })
    assert.equal(await bridgeCall(app.url, 'ActiveTransfers'), 2, 'still running after "不关闭"')

    await page.locator('#win-close').click()
    await modal.locator('.choice-close').click()
    await app.child.exited
    await page.context().close()

    app = await startBrowserMode(env)
    page = await openPage(browser, app.url)
    await signIn(page, first.ak, first.sk)
    await showTransfers(page)
    await waitForStatuses(page, ['paused', 'paused'], 'the queue back, paused, after the close')
    assert.deepEqual((await page.locator('.task-path').allTextContents()).sort(), NAMES.slice(0, 2))
    await shotBoth(page, 'close-queue-back')
  } finally {
    await browser.close()
    await stopProcess(app.child)
    await stopProcess(emu.child)
  }
})
