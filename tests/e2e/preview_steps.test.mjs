// Preview journey: the arrow keys step through the images of the folder, and a
// log file opens in the editor.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { launchChromium, openPage, shot, signIn, startStack, waitForRows } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const picture = (w, colour) => execFileSync('convert', ['-size', `${w}x30`, `xc:${colour}`, 'png:-'])
const account = {
  ak: 'steps-ak',
  sk: 'steps-sk',
  buckets: [
    {
      name: 'steps',
      objects: { 'a.png': picture(10, 'red'), 'b.png': picture(20, 'green'), 'c.png': picture(30, 'blue'), 'm.log': 'boot ok\n' },
    },
  ],
}

test('preview: previous and next image with the arrow keys; a log opens as text', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['a.png', 'b.png', 'c.png', 'm.log'])
    const img = page.locator('#preview-modal img.preview-img')
    const shown = (w) => waitFor(`the image ${w} wide`, () => img.evaluate((e, w) => e.complete && e.naturalWidth === w, w), 10000)
    const position = () => page.locator('#preview-modal .preview-position').textContent()

    await page.locator('.file-row[data-key="a.png"]').click()
    await shown(10)
    assert.match(await position(), /^1 \/ 3/)
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowRight')
    await shown(20)
    await page.keyboard.press('ArrowRight')
    await shown(30)
    assert.match(await position(), /^3 \/ 3/)
    await shot(page, 'preview-steps')
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('ArrowLeft')
    await shown(20)
    const links = page.calls.filter((c) => c.op === 'SourceShare').map((c) => c.args[1])
    assert.deepEqual(links, ['a.png', 'b.png', 'c.png', 'b.png'], 'one link per step, none past the ends')

    await page.keyboard.press('Escape')
    await page.locator('#preview-modal').waitFor({ state: 'detached' })
    await page.locator('.file-row[data-key="m.log"]').click()
    await waitFor('the log in the editor', async () => (await page.locator('#preview-modal textarea').inputValue().catch(() => '')) === 'boot ok\n')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
