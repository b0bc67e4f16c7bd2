// The trash as the user meets it: a folder of three files deleted with 移入回收站 (the dialog
// counts what the folder holds and says how long it is kept), the bucket's 回收站 listing them
// by day and original key, one restored to its key and back in the listing with its bytes.
// Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, objectText, openPage, shot, signIn, startStack, tick, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'trash-bucket'
const account = {
  ak: 'trash-ak',
  sk: 'trash-sk',
  buckets: [{ name: BUCKET, objects: { 'photos/a.txt': 'alpha', 'photos/b.txt': 'beta!', 'photos/c.txt': 'gamma', 'keep.txt': 'k' } }],
}

async function bothSizes(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await page.waitForTimeout(300)
    await shot(page, `${name}-${width}x${height}`)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
}

// Toasts are noted as they show; a delete's says where things went after the back end's count.
async function waitForToastLike(page, pattern) {
  let seen = []
  await waitFor(`a toast like ${pattern}`, async () => (seen = await page.evaluate(() => window.__toasts)).some((t) => pattern.test(t))).catch((e) => {
    throw new Error(`${e.message}; toasts seen ${JSON.stringify(seen)}`)
  })
}

const text = (locator) => locator.textContent().then((t) => t.trim())
const trashKeys = (page) => page.locator('.trash-row').evaluateAll((rows) => rows.map((r) => r.dataset.key))

test('a folder to the 回收站 and one file back: the dialog counts and says how long, the trash lists, the restore puts it back', async () => {
  const dir = tempDir()
  const { env } = userHome(dir)
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url, { viewport: { width: 1280, height: 800 } })
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['photos/', 'keep.txt'])

    // The delete dialog: what goes, counted through the folder, and the trash ticked by default.
    await tick(page, 'photos/')
    await page.locator('#menu_delete').click()
    const modal = page.locator('#delete-modal')
    await modal.waitFor()
    assert.equal(await text(modal.locator('.delete-what')), '删除 1 个文件夹（含其中全部内容）？')
    await waitFor('the count and size', async () => (await text(modal.locator('#delete-measure'))) === '共 3 个文件，15 B')
    assert.equal(await modal.locator('input.to-trash').isChecked(), true)
    assert.equal(await text(modal.locator('#delete-note')), '保留 30 天后自动删除，在此之前可在回收站中恢复；回收站中的文件照常占用存储空间并计费。')
    await bothSizes(page, 'trash-delete-dialog')
    await modal.locator('.delete-confirm').click()
    await modal.waitFor({ state: 'detached' })
    await waitForToastLike(page, /^已删除: .*；已移入回收站，保留 30 天$/)
    // the trash folder is not part of the listing
    await waitForRows(page, ['keep.txt'])
    const calls = page.calls.filter((c) => ['MeasurePaths', 'DeleteKeys', 'RemoveKeys'].includes(c.op))
    assert.deepEqual(calls, [
      { op: 'MeasurePaths', args: [BUCKET, ['photos/']] },
      { op: 'DeleteKeys', args: [BUCKET, ['photos/']] },
    ])
    // moved aside in the same bucket, under the trash's prefix, each with its original key at the end
    const keys = await objectKeys(emu, BUCKET)
    assert.equal(keys.filter((k) => k.startsWith('photos/')).length, 0)
    for (const name of ['a', 'b', 'c']) assert.equal(keys.filter((k) => k.startsWith('.tarnwick-trash/') && k.endsWith(`/photos/${name}.txt`)).length, 1, name)

    // The 回收站 of the bucket: today's day, the three original keys.
    await page.locator(`.trash-entry[data-trash-bucket="${BUCKET}"]`).click()
    await page.locator('#trash-view').waitFor()
    await waitFor('three trashed files', async () => JSON.stringify(await trashKeys(page)) === JSON.stringify(['photos/a.txt', 'photos/b.txt', 'photos/c.txt']))
    const today = await page.evaluate(() => {
      const d = new Date()
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    })
    assert.deepEqual(await page.locator('.trash-day').evaluateAll((els) => els.map((e) => e.dataset.day)), [today])
    assert.equal(await text(page.locator('.trash-row[data-key="photos/b.txt"] .col-size')), '5 B')
    await tick(page, 'photos/b.txt')
    await bothSizes(page, 'trash-list')

    // One back to its key.
    await page.locator('#trash-restore').click()
    await waitForToast(page, '已恢复 1 个文件')
    await waitFor('two left in the trash', async () => JSON.stringify(await trashKeys(page)) === JSON.stringify(['photos/a.txt', 'photos/c.txt']))
    assert.deepEqual(
      page.calls.filter((c) => c.op === 'TrashRestore').map((c) => [c.args[0], c.args[1].length, c.args[2]]),
      [[BUCKET, 1, 'ask']],
    )
    await bothSizes(page, 'trash-restored')

    // Back in the listing, with its bytes.
    await page.locator(`.bucket[data-bucket="${BUCKET}"]`).click()
    await page.locator('#trash-view').waitFor({ state: 'detached' })
    await waitForRows(page, ['photos/', 'keep.txt'])
    await page.locator('.dir-row[data-key="photos/"]').click()
    await waitForRows(page, ['photos/b.txt'])
    assert.equal(await objectText(emu, BUCKET, 'photos/b.txt'), 'beta!')
    await bothSizes(page, 'trash-back-in-listing')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
