// Share journey: each link names its file, and "复制全部" copies every link of a
// private bucket, plain or as Markdown that embeds the images.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { launchChromium, openPage, shot, signIn, startStack, tick, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const png = execFileSync('convert', ['-size', '8x8', 'xc:teal', 'png:-'])
const account = {
  ak: 'share-all-ak',
  sk: 'share-all-sk',
  buckets: [{ name: 'priv-all', private: 1, objects: { 'photos/beach.png': png, 'photos/trip notes.txt': 'sun' } }],
}

test('share: labelled links and copying them all', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url, { permissions: ['clipboard-read', 'clipboard-write'] })
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText())
    await signIn(page, account.ak, account.sk)
    await page.locator('.dir-row[data-key="photos/"]').click()
    await tick(page, 'photos/beach.png')
    await tick(page, 'photos/trip notes.txt')
    await page.locator('#menu_share').click()
    const fields = () => page.locator('#share-modal .link-field').evaluateAll((f) => f.map((e) => e.value))
    await waitFor('two links', async () => (await fields()).length === 2)
    const names = await page.locator('#share-modal .link-name').allTextContents()
    assert.deepEqual(names.map((n) => n.trim()), ['beach.png', 'trip notes.txt'])
    const links = await fields()
    assert.ok(links.every((l) => l.includes('token=')), 'private links are signed')
    await shot(page, 'share-all')

    await page.locator('#share-modal .copy-all').click()
    await waitForToast(page, '已复制')
    assert.equal(await clipboard(), links.join('\n'))

    await page.locator('#share-modal .https-switch input').check()
    await page.locator('#share-modal .copy-all-md').click()
    const secure = links.map((l) => l.replace(/^http:/, 'https:'))
    await waitFor('the Markdown text', async () => (await clipboard()).startsWith('!['))
    assert.equal(await clipboard(), `![](${secure[0]})\n[trip notes.txt](${secure[1]})`)

    // the private image's own Markdown button works too
    await page.locator('#share-modal .link-md').first().click()
    await waitFor('one image reference', async () => (await clipboard()) === `![](${secure[0]})`)
  } finally {
    await browser.close()
    await stack.stop()
  }
})
