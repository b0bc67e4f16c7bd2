// Sync journeys: the dialog opened from a folder row's menu on that folder; a folder synced up
// for the first time, three files changed and one added, the second plan showing exactly those
// four; a bucket folder synced down into an empty folder; the saved pairs with their last reports.
// Plans and reports looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, objectText, openPage, shot, signIn, startStack, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'sync-bucket'
const account = { ak: 'sync-ak', sk: 'sync-sk', buckets: [{ name: BUCKET, objects: { 'backup/': '', 'keep.txt': 'k' } }] }

async function bothSizes(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await page.waitForTimeout(300)
    await shot(page, `${name}-${width}x${height}`)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
}

// Written a while ago, as files kept in a folder are.
function writeOld(file, text) {
  mkdirSync(path.dirname(file), { recursive: true })
  writeFileSync(file, text)
  const past = new Date(Date.now() - 3600_000)
  utimesSync(file, past, past)
}

async function openSync(page) {
  await page.locator('#menu_sync').click()
  await page.locator('#sync-modal').waitFor()
  return page.locator('#sync-modal')
}

async function plan(modal, { local, direction }) {
  if (local !== undefined) await modal.locator('#sync-local').fill(local)
  if (direction) await modal.locator(`input[data-direction="${direction}"]`).check()
  await modal.locator('#sync-make-plan').click()
  await modal.locator('#sync-counts').waitFor()
  return (await modal.locator('#sync-counts').textContent()).trim()
}

const entryPaths = (modal) => modal.locator('#sync-entries .sync-path').evaluateAll((els) => els.map((e) => e.textContent.trim()))

test('sync journeys: a first upload sync, a second one of exactly the 4 changes, a download into an empty folder', async () => {
  const dir = tempDir()
  const { env } = userHome(dir)
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const local = path.join(dir, 'photos')
    for (let i = 1; i <= 8; i++) writeOld(path.join(local, `p${i}.txt`), `photo ${i}`)
    writeOld(path.join(local, 'albums/a.txt'), 'album a')
    writeOld(path.join(local, 'scratch.tmp'), 'scratch')

    const page = await openPage(browser, stack.url, { viewport: { width: 1280, height: 800 } })
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['backup/', 'keep.txt'])

    // A folder row's menu syncs that folder, not the one shown.
    await page.locator('.dir-row[data-key="backup/"]').click({ button: 'right' })
    const rowSync = page.locator('#row-menu [data-menu="menu_sync_folder"]')
    assert.equal((await rowSync.textContent()).trim(), '同步此文件夹…')
    await shot(page, 'sync-row-menu-1280x800')
    await rowSync.click()
    let modal = page.locator('#sync-modal')
    await modal.waitFor()
    assert.equal((await modal.locator('.sync-remote').textContent()).trim(), `云端文件夹：${BUCKET}/backup/`)
    await bothSizes(page, 'sync-from-row')
    await modal.locator('button', { hasText: '取消' }).click()
    await modal.waitFor({ state: 'detached' })

    await page.locator('.dir-row[data-key="backup/"]').click()
    await waitForRows(page, [])

    // The first sync: everything is new but what the pattern leaves out.
    modal = await openSync(page)
    await modal.locator('#sync-exclude').fill('*.tmp')
    assert.equal(await plan(modal, { local, direction: 'upload' }), '新增 9 · 已被过滤 1')
    assert.equal((await entryPaths(modal)).length, 9)
    await modal.locator('#sync-run').click()
    await waitForToast(page, '已加入传输队列')
    await waitForToast(page, '同步完成：已发送 9 个，跳过 0 个，删除 0 个，失败 0 个', 60000)
    assert.equal(await objectText(emu, BUCKET, 'backup/albums/a.txt'), 'album a')

    // Three files changed (one of the same size, other content) and one added.
    writeFileSync(path.join(local, 'p1.txt'), 'photo X')
    writeFileSync(path.join(local, 'p2.txt'), 'photo 2, retouched')
    writeFileSync(path.join(local, 'albums/a.txt'), 'album a, reordered')
    writeFileSync(path.join(local, 'p9.txt'), 'photo 9')

    modal = await openSync(page)
    assert.equal(await modal.locator('#sync-local').inputValue(), local, 'the saved pair fills the dialog')
    assert.equal(await plan(modal, {}), '新增 1 · 已修改 3 · 未变 6 · 已被过滤 1')
    assert.deepEqual((await entryPaths(modal)).sort(), ['albums/a.txt', 'p1.txt', 'p2.txt', 'p9.txt'])
    await bothSizes(page, 'sync-plan')
    // One unticked: it stays as it was in the bucket.
    await modal.locator('#sync-entries .sync-row', { hasText: 'p2.txt' }).locator('input').uncheck()
    await modal.locator('#sync-run').click()
    await waitForToast(page, '同步完成：已发送 3 个，跳过 0 个，删除 0 个，失败 0 个', 60000)
    assert.equal(await objectText(emu, BUCKET, 'backup/p1.txt'), 'photo X')
    assert.equal(await objectText(emu, BUCKET, 'backup/p2.txt'), 'photo 2')
    assert.equal(await objectText(emu, BUCKET, 'backup/p9.txt'), 'photo 9')

    // The run went through the queue as one folder row.
    await page.locator('#view-transfers').click()
    await page.locator('#transfer-list .job-card').first().waitFor()
    await page.locator('#view-files').click()

    // A download sync into an empty folder.
    const down = path.join(dir, 'copy')
    mkdirSync(down)
    modal = await openSync(page)
    assert.equal(await plan(modal, { local: down, direction: 'download' }), '新增 10')
    await modal.locator('#sync-run').click()
    await waitForToast(page, '同步完成：已发送 10 个，跳过 0 个，删除 0 个，失败 0 个', 60000)
    assert.equal(readFileSync(path.join(down, 'albums/a.txt'), 'utf8'), 'album a, reordered')
    assert.equal(readFileSync(path.join(down, 'p1.txt'), 'utf8'), 'photo X')
    assert.equal(readdirSync(down).length, 10, 'nine files and one folder')

    // The saved pairs, each with its last report.
    modal = await openSync(page)
    await modal.locator('[data-tab="pairs"]').click()
    await waitFor('both pairs listed', async () => (await modal.locator('.sync-pair').count()) === 2)
    const reports = await modal.locator('.pair-report').allTextContents()
    assert.deepEqual(reports.map((t) => t.trim()).sort(), ['已发送 10 个，跳过 0 个，删除 0 个，失败 0 个', '已发送 3 个，跳过 0 个，删除 0 个，失败 0 个'])
    await bothSizes(page, 'sync-pairs')
    // Run again in one click: the plan is made anew, and now nothing is left to send but the unticked file.
    await modal.locator('.sync-pair', { hasText: '上传同步' }).locator('.sync-again').click()
    await modal.locator('#sync-counts').waitFor()
    assert.deepEqual(await entryPaths(modal), ['p2.txt'])
  } finally {
    await browser.close()
    await stack.stop()
  }
})
