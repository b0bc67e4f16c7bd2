// Queue journey: several slow uploads, their count on the tab, speed and time
// left, and the whole-queue buttons pausing and starting all of them at once.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'queue-bucket'
const account = { ak: 'queue-ak', sk: 'queue-sk', buckets: [{ name: BUCKET, objects: { 'old.txt': 'here before' } }] }
const NAMES = ['q1.bin', 'q2.bin', 'q3.bin']

const statuses = (page) => page.locator('.task-card').evaluateAll((cards) => cards.map((c) => c.dataset.status).sort())
const enabled = (page) =>
  page.locator('#transfer-list .queue-btn').evaluateAll((b) => b.filter((e) => !e.disabled).map((e) => e.id))

async function waitForStatuses(page, want, what) {
  let last = []
  await waitFor(what, async () => {
    last = await statuses(page)
    return JSON.stringify(last) === JSON.stringify([...want].sort())
  }, 20000).catch((e) => {
    throw new Error(`${e.message}; last ${last.join(',')}`)
  })
}

test('queue: badge, speed, pause all and start all over several uploads', async () => {
  const dir = tempDir()
  const files = NAMES.map((n) => {
    const f = path.join(dir, n)
    writeFileSync(f, randomBytes(9 << 20))
    return f
  })
  const stack = await startStack({ account, env: { HOME: dir, TMPDIR: dir } })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(files.join('|')) : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['old.txt'])

    // One at a time, so that the uploads last while the panel is looked at.
    await bridgeCall(stack.url, 'SetTransferSettings', 1, '', false)
    await emu.control('POST', 'faults', { host: 'up-z0.kodo.localhost', path: '*', kind: 'delay', delayMs: 1500, count: 1000 })
    await page.locator('#menu_upload').click()
    await waitForToast(page, '已加入上传队列')
    await page.locator('#transfer-badge', { hasText: /^3$/ }).waitFor({ timeout: 5000 })
    await page.locator('#view-transfers').click()
    await waitForStatuses(page, ['running', 'waiting', 'waiting'], 'one upload running, two waiting')
    assert.deepEqual(await enabled(page), ['queue-pauseAll'])
    assert.deepEqual(
      await page.locator('.task-dest').allTextContents(),
      NAMES.map((n) => `上传至 ${BUCKET}/${n}`),
    )
    const rate = page.locator('.task-card[data-status="running"] .task-rate')
    await waitFor('a measured speed', async () => /^[1-9][\d.]* [KM]?B\/s · 剩余 \d+:\d\d$/.test(await rate.textContent({ timeout: 1000 }).catch(() => '')), 20000)
    assert.match(await page.locator('#queue-summary').textContent(), /^1 个任务进行中 · 2 个等待中 · [1-9][\d.]* [KM]?B\/s$/)
    await shot(page, 'queue-speed')

    await page.locator('#queue-pauseAll').click()
    await waitForStatuses(page, ['paused', 'paused', 'paused'], 'all paused')
    await page.locator('#transfer-badge').waitFor({ state: 'detached' })
    assert.equal(await page.locator('.task-rate').count(), 0)
    await waitFor('only start all offered', async () => JSON.stringify(await enabled(page)) === '["queue-resumeAll"]')
    await shot(page, 'queue-paused')

    await page.locator('#queue-resumeAll').click()
    await waitFor('all back in the queue', async () => (await statuses(page)).every((s) => s === 'running' || s === 'waiting'))
    await waitFor('pause all offered again', async () => JSON.stringify(await enabled(page)) === '["queue-pauseAll"]')
    await page.locator('#transfer-badge', { hasText: /^3$/ }).waitFor({ timeout: 5000 })
    await shot(page, 'queue-running')
    await emu.control('DELETE', 'faults')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
