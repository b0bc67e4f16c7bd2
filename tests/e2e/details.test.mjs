// Details journey: one ticked file opens its details from the toolbar, and its
// type is changed there on the service.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, openPage, putObject, shot, signIn, startStack, tick, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const account = { ak: 'details-ak', sk: 'details-sk', buckets: [{ name: 'priv-details', private: 1 }] }
const body = 'started\n'.repeat(256)

test('details: full key, size, time, class, hash and link; the type changes', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    await putObject(stack.emu, 'priv-details', 'logs/2026/server.log', body)
    await putObject(stack.emu, 'priv-details', 'logs/2026/other.log', 'x')
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await page.locator('.dir-row[data-key="logs/"]').click()
    await page.locator('.dir-row[data-key="logs/2026/"]').click()

    await tick(page, 'logs/2026/server.log')
    await tick(page, 'logs/2026/other.log')
    assert.equal(await page.locator('#menu_details').count(), 0, 'details are for one file')
    await page.locator('[data-key="logs/2026/other.log"] input.tick').uncheck()
    await page.locator('#menu_details').click()

    const modal = page.locator('#details-modal')
    await modal.locator('.d-key').waitFor()
    const text = async (cls) => (await modal.locator(cls).textContent()).trim()
    assert.equal(await text('.d-key'), 'logs/2026/server.log')
    assert.equal(await text('.d-size'), '2,048 字节 (2 KB)')
    assert.match(await text('.d-time'), /^\d{4}-\d\d-\d\d \d\d:\d\d$/)
    assert.equal(await text('.d-class'), '标准存储')
    const [stored] = (await stack.emu.control('GET', 'objects?bucket=priv-details')).filter((o) => o.key === 'logs/2026/server.log')
    assert.equal(await text('.d-hash'), stored.hash)
    const link = await modal.locator('.d-link input').inputValue()
    assert.match(link, /\/logs\/2026\/server\.log\?e=\d+&token=details-ak:/)
    const mime = modal.locator('.mime-input')
    assert.equal(await mime.inputValue(), stored.mimeType)
    assert.notEqual(stored.mimeType, 'text/x-log')
    assert.ok(await modal.locator('.mime-apply').isDisabled(), 'nothing to change yet')

    await mime.fill('text plain')
    assert.ok(await modal.locator('.mime-apply').isDisabled(), 'not a media type')
    await mime.fill(' text/x-log ')
    await modal.locator('.mime-apply').click()
    await waitForToast(page, '文件类型已修改')
    assert.ok(await modal.locator('.mime-apply').isDisabled(), 'the shown type is the new one')
    const after = async () =>
      (await stack.emu.control('GET', 'objects?bucket=priv-details')).find((o) => o.key === 'logs/2026/server.log').mimeType
    await waitFor('the type on the service', async () => (await after()) === 'text/x-log')
    assert.ok(page.calls.some((c) => c.op === 'ChangeMime' && c.args.join('|') === 'priv-details|logs/2026/server.log|text/x-log'))
    await shot(page, 'details')

    await modal.locator('button', { hasText: '完成' }).click()
    await modal.waitFor({ state: 'detached' })
    // opened again, the details are read anew
    await page.locator('#menu_details').click()
    await waitFor('the new type', async () => (await modal.locator('.mime-input').inputValue()) === 'text/x-log')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
