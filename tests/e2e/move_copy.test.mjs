// Move and copy journey: keys picked in one bucket, "here" pressed in a folder
// of another, the data really moved or copied in the storage service.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, objectText, openPage, shot, signIn, startStack, tick, waitForRows, waitForToast } from './journey_helpers.mjs'

const account = {
  ak: 'move-ak',
  sk: 'move-sk',
  buckets: [
    { name: 'src-bucket', objects: { 'a/f.txt': 'F', 'a/b/one.txt': '1', 'a/b/c/two.txt': '2', 'solo.txt': 'S' } },
    { name: 'dst-bucket', private: 1, objects: { 'x/existing.txt': 'E' } },
  ],
}

const visibleMenus = (page) => page.locator('#toolbar button[id^="menu_"]').evaluateAll((b) => b.map((e) => e.id))

test('move and copy across buckets: two steps, toasts, data in the service', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await page.locator('.dir-row[data-key="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/f.txt'])
    await tick(page, 'a/f.txt')
    await tick(page, 'a/b/')
    await page.locator('#menu_move').click()
    assert.deepEqual(await visibleMenus(page), ['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir'])

    // any folder of any bucket; ticking there leaves the pending move alone
    await page.locator('.bucket[data-bucket="dst-bucket"]').click()
    await waitForRows(page, ['x/'])
    await page.locator('.dir-row[data-key="x/"]').click()
    await waitForRows(page, ['x/existing.txt'])
    await tick(page, 'x/existing.txt')
    assert.deepEqual(await visibleMenus(page), ['menu_move_this', 'menu_cancel', 'menu_upload', 'menu_mkdir'])
    await shot(page, 'move-pending')
    await page.locator('#menu_move_this').click()
    await waitForToast(page, '成功移动数量:3')
    await waitForRows(page, ['x/b/', 'x/existing.txt', 'x/f.txt'])
    assert.deepEqual(await visibleMenus(page), ['menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync'])
    assert.deepEqual(await objectKeys(emu, 'src-bucket'), ['solo.txt'])
    assert.deepEqual(await objectKeys(emu, 'dst-bucket'), ['x/b/c/two.txt', 'x/b/one.txt', 'x/existing.txt', 'x/f.txt'])
    assert.equal(await objectText(emu, 'dst-bucket', 'x/b/c/two.txt'), '2')

    // copy into the other bucket's root: the source stays
    await page.locator('.bucket[data-bucket="src-bucket"]').click()
    await waitForRows(page, ['solo.txt'])
    await tick(page, 'solo.txt')
    await page.locator('#menu_copy').click()
    assert.deepEqual(await visibleMenus(page), ['menu_copy_this', 'menu_cancel_copy', 'menu_upload', 'menu_mkdir'])
    await page.locator('.bucket[data-bucket="dst-bucket"]').click()
    await waitForRows(page, ['x/'])
    await page.locator('#menu_copy_this').click()
    await waitForToast(page, '成功复制数量:1')
    await waitForRows(page, ['x/', 'solo.txt'])
    assert.deepEqual(await objectKeys(emu, 'src-bucket'), ['solo.txt'])
    assert.equal(await objectText(emu, 'dst-bucket', 'solo.txt'), 'S')

    // a cancelled move sends nothing
    const before = (await emu.control('GET', 'log')).length
    await tick(page, 'solo.txt')
    await page.locator('#menu_move').click()
    await page.locator('#menu_cancel').click()
    assert.deepEqual(await visibleMenus(page), ['menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync'])
    assert.equal((await emu.control('GET', 'log')).length, before)
    assert.deepEqual(await objectKeys(emu, 'dst-bucket'), ['solo.txt', 'x/b/c/two.txt', 'x/b/one.txt', 'x/existing.txt', 'x/f.txt'])
  } finally {
    await browser.close()
    await stack.stop()
  }
})
