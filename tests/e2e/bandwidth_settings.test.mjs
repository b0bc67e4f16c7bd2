// The bandwidth limits in the transfer settings: a text that is no limit is refused with its
// reason and the limit in effect stays; a number is saved for both directions at once and
// is shown again after a reload; emptying a field lifts its limit. Looked at at 1280×800 and
// 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const account = { ak: 'limits-ak', sk: 'limits-sk', buckets: [{ name: 'limits-bucket' }] }

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`bandwidth limits at ${w}×${h}: refused text, saved, shown again, lifted`, async () => {
    const stack = await startStack({ account })
    const browser = await launchChromium()
    const size = `${w}x${h}`
    try {
      const page = await openPage(browser, stack.url, { viewport: { width: w, height: h } })
      await signIn(page, account.ak, account.sk)
      await page.locator('#view-transfers').click()
      const up = page.locator('#setting-upload-limit')
      const down = page.locator('#setting-download-limit')
      await up.waitFor()
      assert.equal(await up.inputValue(), '', 'no limit at first')
      assert.equal(await up.getAttribute('placeholder'), '不限')

      await up.fill('100k')
      await up.press('Enter')
      await waitForToast(page, '上传限速须为整数 KiB/s，留空或 0 为不限')
      assert.equal(await up.inputValue(), '')
      assert.ok(!page.calls.some((c) => c.op === 'SetBandwidthLimits'), 'nothing was saved')

      await up.fill('512')
      await up.press('Enter')
      await waitForToast(page, '设置已保存')
      await down.fill('2048')
      await down.press('Enter')
      // the same toast may still be up: the back end's answer tells instead
      const limits = async () => {
        const s = await bridgeCall(stack.url, 'GetTransferSettings')
        return [s.uploadLimitKiB, s.downloadLimitKiB]
      }
      await waitFor('both limits kept', async () => JSON.stringify(await limits()) === '[512,2048]')
      assert.equal(await down.inputValue(), '2048')
      await shot(page, `bandwidth-limits-${size}`)

      await page.reload()
      await page.locator('#view-transfers').click()
      await waitFor('the limits shown again', async () => (await up.inputValue()) === '512' && (await down.inputValue()) === '2048')

      await down.fill('')
      await down.press('Enter')
      await waitForToast(page, '设置已保存')
      assert.equal((await bridgeCall(stack.url, 'GetTransferSettings')).downloadLimitKiB, 0, 'an empty field lifts the limit')
      assert.equal(await up.inputValue(), '512')
      await shot(page, `bandwidth-limit-lifted-${size}`)
    } finally {
      await browser.close()
      await stack.stop()
    }
  })
}
