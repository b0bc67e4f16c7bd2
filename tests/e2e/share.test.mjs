// Share journey: links of a public and a private bucket, the lifetime box, the
// HTTPS switch, copying to the clipboard, and the links really opening.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { launchChromium, openPage, shot, signIn, startStack, tick, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const png = execFileSync('convert', ['-size', '8x8', 'xc:orange', 'png:-'])
const account = {
  ak: 'share-ak',
  sk: 'share-sk',
  buckets: [
    { name: 'pub-share', objects: { 'pics/cat.png': png, 'notes.txt': 'hello' } },
    { name: 'priv-share', private: 1, objects: { 'r.png': png, 'doc.txt': 'private words' } },
  ],
}

const fields = (page) => page.locator('#share-modal .link-field').evaluateAll((f) => f.map((e) => e.value))
const markdownEnabled = (page) => page.locator('#share-modal .link-md').evaluateAll((b) => b.map((e) => !e.disabled))
const shareCalls = (page) => page.calls.filter((c) => c.op === 'SourceShare').map((c) => c.args)

// Opens a link in a page of its own, as the receiver of the link would.
async function fetchLink(context, link) {
  const page = await context.newPage()
  try {
    const response = await page.goto(link)
    return { status: response.status(), body: await response.body() }
  } finally {
    await page.close()
  }
}

test('share: public and private links, lifetime, HTTPS switch, clipboard', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url, { permissions: ['clipboard-read', 'clipboard-write'] })
    const context = page.context()
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText())
    await signIn(page, account.ak, account.sk)

    await page.locator('.dir-row[data-key="pics/"]').click()
    await tick(page, 'pics/cat.png')
    await page.locator('#menu_share').click()
    await waitFor('one public link', async () => (await fields(page)).length === 1)
    assert.equal(await page.locator('#share-modal select.lifetime').count(), 0, 'no lifetime for a public bucket')
    const [link] = await fields(page)
    assert.match(link, /^http:\/\/.+\/pics\/cat\.png$/)
    assert.deepEqual(await markdownEnabled(page), [true])
    const opened = await fetchLink(context, link)
    assert.equal(opened.status, 200)
    assert.ok(opened.body.equals(png), 'the link serves the object')
    await shot(page, 'share-public')

    await page.locator('#share-modal .https-switch input').check()
    assert.deepEqual(await fields(page), [link.replace(/^http:/, 'https:')])
    await page.locator('#share-modal .link-url').click()
    await waitForToast(page, '已复制')
    assert.equal(await clipboard(), link.replace(/^http:/, 'https:'))
    await page.locator('#share-modal .link-md').click()
    await waitFor('the Markdown text', async () => (await clipboard()).startsWith('!['))
    assert.equal(await clipboard(), `![](${link.replace(/^http:/, 'https:')})`)
    await page.locator('#share-modal .https-switch input').uncheck()
    assert.equal(shareCalls(page).length, 1, 'the switch fetches nothing')
    await page.locator('#share-modal button', { hasText: '完成' }).click()
    await page.locator('#share-modal').waitFor({ state: 'detached' })

    // private bucket: signed links, one fetch per key again for a new lifetime
    await page.locator('.bucket[data-bucket="priv-share"]').click()
    await tick(page, 'doc.txt')
    await tick(page, 'r.png')
    await page.locator('#menu_share').click()
    await waitFor('two private links', async () => (await fields(page)).length === 2)
    const lifetime = page.locator('#share-modal select.lifetime')
    assert.equal(await lifetime.inputValue(), '31536000')
    assert.deepEqual(await markdownEnabled(page), [false, true], 'a private image embeds too')
    await shot(page, 'share-private')

    page.calls.length = 0
    const chosenAt = Math.floor(Date.now() / 1000)
    await lifetime.selectOption({ label: '5分钟' })
    await waitFor('links of five minutes', async () => {
      const f = await fields(page)
      return f.length === 2 && f.every((l) => Number(new URL(l).searchParams.get('e')) < chosenAt + 1000)
    })
    assert.deepEqual(shareCalls(page), [
      ['priv-share', 'doc.txt', 300],
      ['priv-share', 'r.png', 300],
    ])
    const links = await fields(page)
    for (const l of links) {
      const deadline = Number(new URL(l).searchParams.get('e'))
      assert.ok(deadline >= chosenAt + 295 && deadline <= Math.ceil(Date.now() / 1000) + 305, `deadline of ${l}`)
    }
    const doc = await fetchLink(context, links[0])
    assert.equal(doc.status, 200)
    assert.equal(doc.body.toString(), 'private words')
    const forged = await fetchLink(context, links[0].replace(/token=[^&]+/, 'token=share-ak:AAAA'))
    assert.equal(forged.status, 401, 'the emulator checks the signature')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
