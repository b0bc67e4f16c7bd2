// Whole-folder journey: a folder of 1500 objects listed page by page, select-all
// + delete acting on every key; a failed listing shown as a failure with a retry;
// error toasts that stay; rows being replaced take no ticks; a double click opens
// the folder and stays there.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
  launchChromium,
  objectKeys,
  openPage,
  putObject,
  rowKeys,
  seedAccount,
  shot,
  signIn,
  startStack,
  waitForRows,
  waitForToast,
  answerDelete,
} from './journey_helpers.mjs'
import { sleep, waitFor } from './helpers.mjs'

const BUCKET = 'big-bucket'
const account = {
  ak: 'whole-ak',
  sk: 'whole-sk',
  buckets: [{ name: BUCKET, objects: { 'a/inner.txt': 'i', 'a/deeper/x.txt': 'x', 'keep.txt': 'k', 'many/sub/s.txt': 's' } }],
}
const MANY = Array.from({ length: 1500 }, (_, i) => `many/f${String(i).padStart(4, '0')}.txt`)

const count = (page) => page.locator('#list-count').textContent()
// Rows the list shows, drawn or not (only those in view are in the page).
const shownRows = (page) => page.locator('.file-list').getAttribute('data-rows')

test('whole folders: paged listing, select-all deletes everything, failures shown, honest ticks', async () => {
  const stack = await startStack()
  const { emu } = stack
  await seedAccount(emu, account)
  for (let i = 0; i < MANY.length; i += 100) {
    await Promise.all(MANY.slice(i, i + 100).map((k) => putObject(emu, BUCKET, k, 'm', 'text/plain')))
  }
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['a/', 'many/', 'keep.txt'])

    // A double click on a folder opens it and stays there.
    await page.locator('.dir-row[data-key="a/"]').dblclick()
    await waitForRows(page, ['a/deeper/', 'a/inner.txt'])
    await sleep(500)
    assert.deepEqual(await rowKeys(page), ['a/deeper/', 'a/inner.txt'], 'the second click did not land on the up row')

    // While the next listing is pending the old rows take no ticks, and the new ones come unticked.
    await emu.control('POST', 'faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'delay', delayMs: 1500 })
    await page.locator('.up-row').click()
    await page.locator('.file-list.busy').waitFor()
    const box = await page.locator('[data-key="a/inner.txt"] input.tick').boundingBox()
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
    assert.equal(await page.locator('[data-key="a/inner.txt"] input.tick').isChecked(), false)
    await shot(page, 'whole-loading')
    await waitForRows(page, ['a/', 'many/', 'keep.txt'])
    assert.equal(await page.locator('.entry input.tick:checked').count(), 0)

    // 1500 objects and a sub-folder: the first 1000 entries, the count, then the rest on scrolling.
    await page.locator('.dir-row[data-key="many/"]').click()
    await waitFor('the first page', async () => (await shownRows(page)) === '1000')
    await waitFor('the count ' + '已加载 1000 项，还有更多', async () => (await count(page)) === '已加载 1000 项，还有更多')
    await page.locator('#load-more').waitFor()
    await page.locator('#load-more').scrollIntoViewIfNeeded()
    await waitFor('the second page', async () => (await shownRows(page)) === '1501')
    await waitFor('the count ' + '共 1501 项', async () => (await count(page)) === '共 1501 项')
    assert.equal(await page.locator('#load-more').count(), 0)
    await shot(page, 'whole-listed')

    // Select-all on the first page only still means the whole folder.
    await page.locator('#refresh-folder').click()
    await waitFor('the first page again', async () => (await count(page)) === '已加载 1000 项，还有更多')
    await page.locator('#select-all').check()
    await page.locator('#menu_delete').click()
    const question = await answerDelete(page, 'permanent')
    await waitForToast(page, '已删除: 1501')
    assert.equal(question, '删除 1500 个文件和 1 个文件夹（含其中全部内容）？\nf0000.txt、f0001.txt、f0002.txt、f0003.txt、f0004.txt 等 1501 项')
    assert.deepEqual((await objectKeys(emu, BUCKET)).filter((k) => k.startsWith('many/')), [])
    await waitForRows(page, [])

    // A listing that fails shows its error with a retry, and no rows of any folder.
    await page.locator('.crumb[data-prefix=""]').click()
    await waitForRows(page, ['a/', 'keep.txt'])
    await emu.control('POST', 'faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'status', status: 401, body: '{"error":"bad token"}' })
    await page.locator('#refresh-folder').click()
    await page.locator('#list-error').waitFor()
    assert.match(await page.locator('#list-error').textContent(), /bad token/)
    assert.deepEqual(await rowKeys(page), [])
    await shot(page, 'whole-list-error')
    await page.locator('#list-retry').click()
    await waitForRows(page, ['a/', 'keep.txt'])
    assert.equal(await page.locator('#list-error').count(), 0)

    // An error toast is in the danger colour and stays until clicked away.
    await page.locator('#menu_mkdir').click()
    await page.locator('.name-modal input').fill('keep.txt')
    await page.locator('.name-modal button.make-file').click()
    await waitForToast(page, '创建失败: 已存在同名文件')
    await sleep(3000)
    const toast = page.locator('#copy-toast')
    assert.ok(await toast.isVisible(), 'the error toast is still shown')
    assert.equal(await toast.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(220, 54, 46)')
    await shot(page, 'whole-error-toast')
    await toast.click()
    await toast.waitFor({ state: 'hidden' })
  } finally {
    await browser.close()
    await stack.stop()
  }
})
