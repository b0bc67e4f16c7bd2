// Right-click menu and keyboard journey: the menu offers the toolbar's actions for the
// row, F2 renames, Del deletes after the confirmation, Enter opens, Backspace goes up,
// Ctrl+A and Esc tick and untick, and typing in the filter is left alone.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { answerDelete, launchChromium, objectKeys, openPage, shot, signIn, startStack, waitForRows } from './journey_helpers.mjs'

const BUCKET = 'keys-bucket'
const account = {
  ak: 'keys-ak',
  sk: 'keys-sk',
  buckets: [{ name: BUCKET, objects: { 'a.txt': 'a', 'b.txt': 'b', 'dir/x.txt': 'x' } }],
}
const menuItems = (page) => page.locator('#row-menu .row-menu-item').evaluateAll((b) => b.map((e) => e.dataset.menu))
const ticked = (page) => page.locator('.entry').evaluateAll((r) => r.filter((e) => e.querySelector('input.tick').checked).map((e) => e.dataset.key))

test('row menu and keyboard: menu per row, F2, Del, Enter, Backspace, Ctrl+A, Esc', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['dir/', 'a.txt', 'b.txt'])

    // A right-click ticks that row alone and lists what the toolbar offers for it.
    await page.locator('[data-key="b.txt"] input.tick').check()
    await page.locator('[data-key="a.txt"]').click({ button: 'right' })
    await page.locator('#row-menu').waitFor()
    assert.deepEqual(await ticked(page), ['a.txt'])
    assert.deepEqual(await menuItems(page), ['menu_download', 'menu_share', 'menu_rename', 'menu_move', 'menu_copy', 'menu_details', 'menu_storage', 'menu_delete'])
    await shot(page, 'row-menu')
    await page.keyboard.press('Escape')
    await page.locator('#row-menu').waitFor({ state: 'detached' })
    assert.deepEqual(await ticked(page), ['a.txt'], 'Esc closes the menu first')

    await page.locator('[data-key="dir/"]').click({ button: 'right' })
    assert.deepEqual(await menuItems(page), ['menu_download', 'menu_rename', 'menu_move', 'menu_copy', 'menu_storage', 'menu_sync_folder', 'menu_delete'])
    await page.locator('#row-menu [data-menu="menu_rename"]').click()
    await page.locator('.name-modal').waitFor()
    assert.equal(await page.locator('.name-modal input').inputValue(), 'dir')
    await page.keyboard.press('Escape')
    await page.locator('.name-modal').waitFor({ state: 'detached' })

    // Ctrl+A ticks every row, Esc none.
    await page.keyboard.press('Control+a')
    assert.deepEqual(await ticked(page), ['dir/', 'a.txt', 'b.txt'])
    await page.keyboard.press('Escape')
    assert.deepEqual(await ticked(page), [])

    // F2 renames the ticked file.
    await page.locator('[data-key="b.txt"] input.tick').check()
    await page.keyboard.press('F2')
    await page.locator('.name-modal input').fill('c.txt')
    await page.keyboard.press('Enter')
    await waitForRows(page, ['dir/', 'a.txt', 'c.txt'])

    // Del asks first; declined keeps the key, accepted deletes it.
    await page.locator('[data-key="a.txt"] input.tick').check()
    await page.keyboard.press('Delete')
    assert.equal(await answerDelete(page, 'cancel'), '删除 1 个文件？\na.txt')
    assert.ok((await objectKeys(stack.emu, BUCKET)).includes('a.txt'))
    await page.keyboard.press('Delete')
    await answerDelete(page, 'permanent')
    await waitForRows(page, ['dir/', 'c.txt'])

    // Enter opens the ticked folder, Backspace goes up, except while typing in the filter.
    await page.locator('[data-key="dir/"] input.tick').check()
    await page.keyboard.press('Enter')
    await waitForRows(page, ['dir/x.txt'])
    await page.locator('#list-filter').fill('x')
    await page.locator('#list-filter').press('Backspace')
    assert.equal(await page.locator('#list-filter').inputValue(), '')
    await waitForRows(page, ['dir/x.txt'], 'still in dir/')
    await page.locator('.file-list').click({ position: { x: 5, y: 200 } })
    await page.keyboard.press('Backspace')
    await waitForRows(page, ['dir/', 'c.txt'])
  } finally {
    await browser.close()
    await stack.stop()
  }
})
