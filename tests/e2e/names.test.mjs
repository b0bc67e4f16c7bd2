// Naming journey: new folder, new empty file, rename of a file and a folder,
// delete with the confirmation box, select-all.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, openPage, ops, shot, signIn, startStack, tick, waitForRows, waitForToast } from './journey_helpers.mjs'

const BUCKET = 'names-bucket'
const account = {
  ak: 'names-ak',
  sk: 'names-sk',
  buckets: [{ name: BUCKET, objects: { 'docs/a.txt': 'a', 'docs/img/p.png': 'p', 'keep.txt': 'k' } }],
}

const visibleMenus = (page) => page.locator('#toolbar button[id^="menu_"]').evaluateAll((b) => b.map((e) => e.id))

async function nameDialog(page, opener, name, how, screenshot) {
  await page.locator(opener).click()
  const input = page.locator('.name-modal .name-input')
  await input.waitFor()
  if (screenshot) await shot(page, screenshot)
  const shown = await input.inputValue()
  await input.fill(name)
  if (how === 'enter') await input.press('Enter')
  else await page.locator('.name-modal button', { hasText: '确定' }).click()
  await page.locator('.name-modal').waitFor({ state: 'detached' })
  return shown
}

test('names: new folder and file, rename file and folder, declined and accepted delete, select-all', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['docs/', 'keep.txt'])

    await nameDialog(page, '#menu_mkdir', '  notes ', 'click', 'new-name-dialog')
    await waitForToast(page, '创建完成')
    await waitForRows(page, ['docs/', 'notes/', 'keep.txt'])
    await nameDialog(page, '#menu_mkdir', 'v1.2', 'enter')
    await waitForRows(page, ['docs/', 'notes/', 'keep.txt', 'v1.2'], 'a name with a dot makes a file')
    assert.deepEqual(await objectKeys(emu, BUCKET), ['docs/a.txt', 'docs/img/p.png', 'keep.txt', 'notes/', 'v1.2'])

    await tick(page, 'keep.txt')
    assert.equal(await nameDialog(page, '#menu_rename', 'kept.txt', 'enter', 'rename-dialog'), 'keep.txt')
    await waitForToast(page, '重命名成功')
    await waitForRows(page, ['docs/', 'notes/', 'kept.txt', 'v1.2'])
    await tick(page, 'docs/')
    assert.equal(await nameDialog(page, '#menu_rename', 'papers', 'click'), 'docs')
    await waitForRows(page, ['notes/', 'papers/', 'kept.txt', 'v1.2'])
    assert.deepEqual(await objectKeys(emu, BUCKET), ['kept.txt', 'notes/', 'papers/a.txt', 'papers/img/p.png', 'v1.2'])

    // declined: no call, nothing gone
    await tick(page, 'v1.2')
    let question = ''
    page.once('dialog', (d) => {
      question = d.message()
      void d.dismiss()
    })
    await page.locator('#menu_delete').click()
    assert.equal(question, '删除 1 个文件？\nv1.2\n此操作不可逆。')
    assert.ok(!ops(page).includes('Delete'))
    assert.equal((await objectKeys(emu, BUCKET)).length, 5)
    assert.ok(await page.locator('[data-key="v1.2"] input.tick').isChecked(), 'the tick stays after declining')

    // select-all ticks folders then files; unticking one leaves the box ticked
    await page.locator('#select-all').check()
    const ticked = await page.locator('.entry input.tick').evaluateAll((b) => b.map((e) => e.checked))
    assert.deepEqual(ticked, [true, true, true, true])
    assert.deepEqual(await visibleMenus(page), ['menu_copy', 'menu_move', 'menu_download', 'menu_upload', 'menu_mkdir', 'menu_screen', 'menu_delete'])
    await page.locator('[data-key="kept.txt"] input.tick').uncheck()
    assert.ok(await page.locator('#select-all').isChecked())
    page.once('dialog', (d) => void d.accept())
    await page.locator('#menu_delete').click()
    await waitForToast(page, '已删除: 4')
    await waitForRows(page, ['kept.txt'])
    assert.deepEqual(await objectKeys(emu, BUCKET), ['kept.txt'])
    assert.ok(!(await page.locator('#select-all').isChecked()), 'the refresh clears the select-all box')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
