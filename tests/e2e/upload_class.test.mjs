// The storage class of new uploads, chosen as the default in the transfer settings: the upload's
// row says its class, and the listing shows the object in it. Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, openPage, shot, signIn, startStack, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'upclass-bucket'
const account = { ak: 'upclass-ak', sk: 'upclass-sk', buckets: [{ name: BUCKET, objects: { 'old.txt': 'standard' } }] }

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`an upload as 低频存储 at ${w}×${h}: the row and the class column say so`, async () => {
    const dir = tempDir()
    const { env } = userHome(dir)
    const file = path.join(dir, 'cool.txt')
    writeFileSync(file, 'rarely read\n')
    const stack = await startStack({ account, env })
    const browser = await launchChromium()
    const size = `${w}x${h}`
    try {
      const page = await openPage(browser, stack.url, { viewport: { width: w, height: h } })
      page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(file) : d.dismiss()))
      await signIn(page, account.ak, account.sk)
      await waitForRows(page, ['old.txt'])

      await page.locator('#view-transfers').click()
      const choice = page.locator('#setting-upload-class')
      assert.equal(await choice.inputValue(), '0', 'standard until chosen')
      await choice.selectOption({ label: '低频存储' })
      await waitForToast(page, '设置已保存')

      await page.locator('#view-files').click()
      await page.locator('#menu_upload').click()
      await waitForToast(page, '已加入上传队列')
      await waitForRows(page, ['cool.txt', 'old.txt'], 'the upload listed')
      const cell = (key) => page.locator(`.entry[data-key="${key}"] .col-class`)
      if (await cell('cool.txt').isVisible()) {
        assert.equal((await cell('cool.txt').textContent()).trim(), '低频存储')
        assert.equal((await cell('old.txt').textContent()).trim(), '标准存储')
      }
      const types = Object.fromEntries((await stack.emu.control('GET', `objects?bucket=${BUCKET}`)).map((o) => [o.key, o.type ?? 0]))
      assert.deepEqual(types, { 'cool.txt': 1, 'old.txt': 0 })
      await shot(page, `upload-class-list-${size}`)

      await page.locator('#view-transfers').click()
      const card = page.locator('.task-card', { has: page.locator('.task-path', { hasText: 'cool.txt' }) })
      await waitFor('the upload done', async () => (await card.getAttribute('data-status')) === 'done')
      assert.equal((await card.locator('.task-class').textContent()).trim(), '低频存储')
      await shot(page, `upload-class-row-${size}`)
    } finally {
      await browser.close()
      await stack.stop()
    }
  })
}
