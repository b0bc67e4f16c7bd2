// Folder job journey: a folder of 2 000 objects downloads as one row in the transfer panel, which
// opens onto its files, pauses and resumes as a whole; two files the storage refuses end the job
// with "完成 1 998 个，失败 2 个", listed with their reasons, and are retried from the row.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openPage, putObject, shot, signIn, startStack, tick, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'jobs-bucket'
const account = { ak: 'jobs-ak', sk: 'jobs-sk', buckets: [{ name: BUCKET, objects: { 'other.txt': 'o' } }] }
const FILES = 2000
// listed first, so that they are tried early
const REFUSED = ['photos/a-refused-1.jpg', 'photos/a-refused-2.jpg']
const KEYS = [...REFUSED, ...Array.from({ length: FILES - REFUSED.length }, (_, i) => `photos/img-${String(i).padStart(4, '0')}.jpg`)]
const bodyOf = (key) => `bytes of ${key}`

const job = (page) => page.locator('#transfer-list .job-card')
const jobStatus = (page) => job(page).getAttribute('data-status')

async function bothSizes(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await page.waitForTimeout(300)
    await shot(page, `${name}-${width}x${height}`)
  }
}

test('folder job: one row for 2 000 files, opened, paused, resumed, two failures retried', async () => {
  const dir = tempDir()
  const { home, env } = userHome(dir)
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    for (let i = 0; i < KEYS.length; i += 200) await Promise.all(KEYS.slice(i, i + 200).map((k) => putObject(emu, BUCKET, k, bodyOf(k))))
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['photos/', 'other.txt'])

    // Two keys refused for good; every other download slowed, so that the job is seen moving.
    const host = `${BUCKET}.z0.kodo.localhost`
    for (const key of REFUSED)
      await emu.control('POST', 'faults', { host, path: '/' + key, method: 'GET', kind: 'status', status: 403, count: 1000, body: '{"error":"refused by the test"}' })
    await emu.control('POST', 'faults', { host, path: '*', method: 'GET', kind: 'delay', delayMs: 300, count: 100000 })

    await tick(page, 'photos/')
    await page.locator('#menu_download').click()
    await waitForToast(page, '已加入下载队列')
    await page.locator('#view-transfers').click()

    // One row stands for the folder, however many files it holds.
    await job(page).waitFor()
    await waitFor('the job counts its 2 000 files', async () => /\/ 2 000 个文件/.test(await job(page).locator('.job-files-text').textContent()), 30000)
    assert.equal(await page.locator('#transfer-list .task-list').getAttribute('data-rows'), '1')
    assert.equal(await page.locator('#transfer-list .task-card').count(), 0)
    assert.match(await job(page).locator('.task-path').textContent(), /photos\/$/)

    // Opened: its files in a list of their own that holds only the rows in view.
    await job(page).locator('.job-toggle').click()
    await page.locator('.job-file[data-task]').first().waitFor()
    const fileRows = await page.locator('.job-file').count()
    assert.ok(fileRows > 0 && fileRows < 40, `${fileRows} file rows in the page`)
    await waitFor('the refused files failed', async () => (await job(page).locator('.task-failed').textContent().catch(() => '')) === '失败 2', 60000)
    await bothSizes(page, 'folder-job-open')

    // Paused and resumed as a whole.
    await job(page).locator('.job-pause').click()
    await waitFor('the job paused', async () => (await jobStatus(page)) === 'paused', 20000)
    assert.equal(await page.locator('#transfer-badge').count(), 0, 'nothing counts as moving')
    await bothSizes(page, 'folder-job-paused')
    await emu.control('DELETE', 'faults')
    for (const key of REFUSED)
      await emu.control('POST', 'faults', { host, path: '/' + key, method: 'GET', kind: 'status', status: 403, count: 1000, body: '{"error":"refused by the test"}' })
    await job(page).locator('.job-resume').click()
    await waitFor('the job moving again', async () => ['running', 'waiting'].includes(await jobStatus(page)), 20000)

    // The end says what happened, lists the failures with their reasons, and offers a retry.
    await waitFor('the job ended with failures', async () => (await jobStatus(page)) === 'error', 120000)
    assert.equal(await job(page).locator('.job-state').textContent(), '完成 1 998 个，失败 2 个')
    await page.locator('.job-filter[data-filter="failed"]').click()
    await waitFor('the two failures listed', async () => (await page.locator('.job-file[data-status="error"]').count()) === 2, 10000)
    const reasons = await page.locator('.job-file[data-status="error"] .job-file-state').allTextContents()
    assert.equal(reasons.length, 2)
    for (const r of reasons) assert.match(r, /^错误: .*403/)
    assert.deepEqual((await page.locator('.job-file[data-status="error"] .job-file-path').allTextContents()).sort(), REFUSED)
    await bothSizes(page, 'folder-job-failures')

    await emu.control('DELETE', 'faults')
    await job(page).locator('.job-retryFailed').click()
    await waitFor('the job done', async () => (await jobStatus(page)) === 'done', 60000)
    assert.equal(await job(page).locator('.job-state').textContent(), '完成 2 000 个')
    await bothSizes(page, 'folder-job-done')

    const folder = path.join(home, 'Downloads', 'photos')
    const kept = readdirSync(folder)
    const wanted = new Set(KEYS.map((k) => path.basename(k)))
    assert.deepEqual(kept.filter((name) => !wanted.has(name)), [], "nothing but the folder's files")
    assert.equal(kept.length, FILES)
    for (const key of [...REFUSED, KEYS[FILES - 1]]) assert.equal(readFileSync(path.join(home, 'Downloads', key), 'utf8'), bodyOf(key))
    assert.ok((await bridgeCall(stack.url, 'TransferRows')).rows.length >= 1)
  } finally {
    await browser.close()
    await stack.stop()
  }
})
