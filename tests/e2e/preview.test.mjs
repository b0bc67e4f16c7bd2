// Preview and editor journey in a private bucket: an image shown through its
// signed link, a text edited, saved and read again, an unknown format refused.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { launchChromium, objectText, openPage, shot, signIn, startStack, waitForRows, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const BUCKET = 'preview-bucket'
const account = {
  ak: 'preview-ak',
  sk: 'preview-sk',
  buckets: [
    {
      name: BUCKET,
      private: 1,
      objects: {
        'pic.png': execFileSync('convert', ['-size', '40x30', 'xc:teal', 'png:-']),
        'todo.md': '# Todo\n\n- first\n',
        'archive.zip': 'PK',
      },
    },
  ],
}

test('preview: image, text edited and saved, unsupported format', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['archive.zip', 'pic.png', 'todo.md'])

    await page.locator('.file-row[data-key="pic.png"]').click()
    const img = page.locator('#preview-modal img.preview-img')
    await waitFor('the image to load', () => img.evaluate((e) => e.complete && e.naturalWidth === 40), 10000)
    assert.deepEqual(page.calls.find((c) => c.op === 'SourceShare').args, [BUCKET, 'pic.png', 3600])
    await shot(page, 'preview-image')
    await page.locator('#preview-modal').click({ position: { x: 10, y: 10 } })
    await page.locator('#preview-modal').waitFor({ state: 'detached' })

    await page.locator('.file-row[data-key="todo.md"]').click()
    const text = page.locator('#preview-modal textarea.editor-text')
    await waitFor('the text', async () => (await text.inputValue()) === '# Todo\n\n- first\n')
    assert.equal((await page.locator('#preview-modal .editor-title').textContent()).trim(), 'todo.md')
    await shot(page, 'editor')
    await text.fill('# Todo\n\n- first\n- second, 第二\n')
    await page.locator('#editor-save').click()
    await waitForToast(page, '保存成功')
    assert.equal(await objectText(stack.emu, BUCKET, 'todo.md'), '# Todo\n\n- first\n- second, 第二\n')
    await page.locator('#editor-close').click()
    await page.locator('#preview-modal').waitFor({ state: 'detached' })

    await page.locator('.file-row[data-key="todo.md"]').click()
    await waitFor('the saved text on reopening', async () => (await text.inputValue()) === '# Todo\n\n- first\n- second, 第二\n')
    await page.locator('#editor-close').click()

    const calls = page.calls.length
    await page.locator('.file-row[data-key="archive.zip"]').click()
    await waitForToast(page, '暂不支持该格式')
    assert.equal(await page.locator('#preview-modal').count(), 0)
    assert.equal(page.calls.length, calls, 'nothing asked of the back end')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
