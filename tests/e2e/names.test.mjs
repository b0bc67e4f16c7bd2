// Naming journey: new folder, new empty file, rename of a file and a folder,
// delete with the confirmation box, select-all; names refused before anything is made.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { answerDelete, bridgeCall, launchChromium, objectKeys, openPage, ops, shot, signIn, startStack, tick, waitForRows, waitForToast } from './journey_helpers.mjs'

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
  else if (how === 'click') await page.locator('.name-modal button', { hasText: '确定' }).click()
  else await page.locator(`.name-modal button.make-${how}`).click() // "folder" or "file"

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

    await nameDialog(page, '#menu_mkdir', '  notes ', 'folder', 'new-name-dialog')
    await waitForToast(page, '创建完成')
    await waitForRows(page, ['docs/', 'notes/', 'keep.txt'])
    await nameDialog(page, '#menu_mkdir', 'v1.2', 'file')
    await waitForRows(page, ['docs/', 'notes/', 'keep.txt', 'v1.2'], 'the file chosen, whatever the name')
    await nameDialog(page, '#menu_mkdir', 'v2.0', 'enter')
    await waitForRows(page, ['docs/', 'notes/', 'v2.0/', 'keep.txt', 'v1.2'], 'Enter makes a folder, dot or not')
    assert.deepEqual(await objectKeys(emu, BUCKET), ['docs/a.txt', 'docs/img/p.png', 'keep.txt', 'notes/', 'v1.2', 'v2.0/'])

    await tick(page, 'keep.txt')
    assert.equal(await nameDialog(page, '#menu_rename', 'kept.txt', 'enter', 'rename-dialog'), 'keep.txt')
    await waitForToast(page, '重命名成功')
    await waitForRows(page, ['docs/', 'notes/', 'v2.0/', 'kept.txt', 'v1.2'])
    await tick(page, 'docs/')
    assert.equal(await nameDialog(page, '#menu_rename', 'papers', 'click'), 'docs')
    await waitForRows(page, ['notes/', 'papers/', 'v2.0/', 'kept.txt', 'v1.2'])
    assert.deepEqual(await objectKeys(emu, BUCKET), ['kept.txt', 'notes/', 'papers/a.txt', 'papers/img/p.png', 'v1.2', 'v2.0/'])

    // declined: no call, nothing gone
    await tick(page, 'v1.2')
    await page.locator('#menu_delete').click()
    assert.equal(await answerDelete(page, 'cancel'), '删除 1 个文件？\nv1.2')
    assert.ok(!ops(page).includes('Delete'))
    assert.equal((await objectKeys(emu, BUCKET)).length, 6)
    assert.ok(await page.locator('[data-key="v1.2"] input.tick').isChecked(), 'the tick stays after declining')

    // select-all ticks folders then files; unticking one leaves the box ticked
    await page.locator('#select-all').check()
    const ticked = await page.locator('.entry input.tick').evaluateAll((b) => b.map((e) => e.checked))
    assert.deepEqual(ticked, [true, true, true, true, true])
    assert.deepEqual(await visibleMenus(page), ['menu_copy', 'menu_move', 'menu_download', 'menu_storage', 'menu_upload', 'menu_mkdir', 'menu_screen', 'menu_sync', 'menu_delete'])
    await page.locator('[data-key="kept.txt"] input.tick').uncheck()
    assert.ok(await page.locator('#select-all').isChecked())
    await page.locator('#menu_delete').click()
    await answerDelete(page, 'permanent')
    await waitForToast(page, '已删除: 5')
    await waitForRows(page, ['kept.txt'])
    assert.deepEqual(await objectKeys(emu, BUCKET), ['kept.txt'])
    assert.ok(!(await page.locator('#select-all').isChecked()), 'the refresh clears the select-all box')
  } finally {
    await browser.close()
    await stack.stop()
  }
})

// Both window sizes the program is tried at, named after their width.
async function shotBoth(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await shot(page, `${name}-${width}`)
  }
  await page.setViewportSize({ width: 1024, height: 768 })
}

test('names refused: the reason in the dialog for both choices, a refused rename, a refused move destination', async () => {
  const refusedAccount = {
    ak: 'refused-ak',
    sk: 'refused-sk',
    // "odd/../x.txt" was put by another tool: it lists as a folder named ".."
    buckets: [{ name: BUCKET, objects: { 'a.txt': 'a', 'odd/../x.txt': 'x' } }],
  }
  const stack = await startStack({ account: refusedAccount })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, refusedAccount.ak, refusedAccount.sk)
    await waitForRows(page, ['odd/', 'a.txt'])
    const before = await objectKeys(emu, BUCKET)
    const error = page.locator('.name-modal .name-error')
    const input = page.locator('.name-modal .name-input')

    await page.locator('#menu_mkdir').click()
    for (const [name, kind, reason] of [
      ['../up', 'folder', '名称中的任何一级都不能是 . 或 ..'],
      ['/lead', 'file', '名称不能以 / 开头'],
      ['trail/', 'folder', '名称不能以 / 结尾'],
      ['a//b', 'file', '名称中不能有连续的 /'],
      ['   ', 'folder', '名称不能为空'],
      ['x'.repeat(751), 'file', '名称过长：完整路径最多 750 字节，现为 751 字节'],
    ]) {
      await input.fill(name)
      await page.locator(`.name-modal button.make-${kind}`).click()
      await error.filter({ hasText: reason }).waitFor()
      if (name === '../up') await shotBoth(page, 'name-refused')
    }
    // typing again clears the reason; Esc closes the dialog
    await input.fill('ok')
    assert.equal(await error.count(), 0)
    await input.press('Escape')
    await page.locator('.name-modal').waitFor({ state: 'detached' })
    assert.ok(!ops(page).some((op) => op === 'CreateFolder' || op === 'CreateFile'), 'nothing was asked of the back end')

    await tick(page, 'a.txt')
    await page.locator('#menu_rename').click()
    await input.fill('..')
    await input.press('Enter')
    await error.filter({ hasText: '名称中的任何一级都不能是 . 或 ..' }).waitFor()
    await shotBoth(page, 'rename-refused')
    await input.press('Escape')
    assert.ok(!ops(page).includes('TransferPairs'))

    // move a.txt into the listed folder ".." below odd/: a destination with a ".." segment
    await tick(page, 'a.txt')
    await page.locator('#menu_move').click()
    await page.locator('[data-key="odd/"]').click()
    await waitForRows(page, ['odd/../'])
    await page.locator('[data-key="odd/../"]').click()
    await waitForRows(page, ['odd/../x.txt'])
    await page.locator('#menu_move_this').click()
    await waitForToast(page, 'a.txt: 名称中的任何一级都不能是 . 或 ..')
    await shotBoth(page, 'move-refused')
    assert.ok(!ops(page).includes('TransferPairs'))
    assert.ok(await page.locator('#menu_move_this').isVisible(), 'the pending move stays for another folder')
    assert.deepEqual(await objectKeys(emu, BUCKET), before)

    // the back end refuses the same destination when asked directly
    const report = await bridgeCall(stack.url, 'TransferPairs', 'move', BUCKET, BUCKET, [
      { source: 'a.txt', target: 'odd/../a.txt', overwrite: false },
    ])
    assert.deepEqual(report.failures, [{ key: 'a.txt', error: '名称中的任何一级都不能是 . 或 ..' }])
    assert.equal(await bridgeCall(stack.url, 'CreateFolder', BUCKET, '../up/'), '创建文件夹失败: 名称中的任何一级都不能是 . 或 ..')
    assert.deepEqual(await objectKeys(emu, BUCKET), before)
  } finally {
    await browser.close()
    await stack.stop()
  }
})
