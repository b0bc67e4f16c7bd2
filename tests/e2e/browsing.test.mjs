// Browsing journey: sidebar, breadcrumb, up row, folder markers and the
// latest of two quick folder openings.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { emulatorLog, launchChromium, openPage, shot, signIn, startStack, waitForRows } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const account = {
  ak: 'browse-ak',
  sk: 'browse-sk',
  buckets: [
    {
      name: 'pub-bucket',
      objects: {
        'a/': '', // the folder's own marker object
        'a/top.txt': 't',
        'a/b/mid.txt': 'm',
        'a/b/c/deep.txt': 'd',
        'x/y.txt': 'y',
        'root.txt': 'r',
      },
    },
    { name: 'priv-bucket', private: 1, region: 'z1', objects: { 'secret.txt': 's' } },
  ],
}

const crumbs = (page) => page.locator('.crumb').evaluateAll((c) => c.map((e) => e.textContent.trim()))

test('browsing: sidebar icons, folder rows, breadcrumb, up row, marker hidden, latest click wins', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    assert.deepEqual(
      await page
        .locator('.bucket')
        .evaluateAll((b) => b.map((e) => [e.dataset.bucket, e.querySelector('svg').dataset.icon, e.textContent.trim()])),
      [
        ['pub-bucket', 'globe', 'pub-bucket'],
        ['priv-bucket', 'lock', 'priv-bucket'],
      ],
    )
    await waitForRows(page, ['a/', 'x/', 'root.txt'])
    assert.equal(await page.locator('.up-row').count(), 0, 'no up row at the root')

    await page.locator('.dir-row[data-key="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/top.txt'], 'folder a/ without its marker')
    await page.locator('.dir-row[data-key="a/b/"]').click()
    await waitForRows(page, ['a/b/c/', 'a/b/mid.txt'])
    await page.locator('.dir-row[data-key="a/b/c/"]').click()
    await waitForRows(page, ['a/b/c/deep.txt'])
    assert.deepEqual(await crumbs(page), ['pub-bucket', 'a', 'b', 'c'])
    await shot(page, 'folder')

    await page.locator('.crumb[data-prefix="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/top.txt'])
    assert.deepEqual(await crumbs(page), ['pub-bucket', 'a'])
    await page.locator('.dir-row[data-key="a/b/"]').click()
    await waitForRows(page, ['a/b/c/', 'a/b/mid.txt'])
    await page.locator('.up-row').click()
    await waitForRows(page, ['a/b/', 'a/top.txt'], 'one level up')
    await page.locator('.up-row').click()
    await waitForRows(page, ['a/', 'x/', 'root.txt'], 'the root')
    assert.equal(await page.locator('.up-row').count(), 0)

    // The first folder's listing is held back; the rows being replaced take no
    // clicks, the sidebar does, and the late answer must not replace its rows.
    await stack.emu.control('DELETE', 'log')
    await stack.emu.control('POST', 'faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'delay', delayMs: 1500 })
    const lateAnswer = page.waitForResponse(
      (r) => r.url().endsWith('/__bridge/call') && r.request().postData().includes('"ListPage","args":["pub-bucket","a/",""]'),
    )
    await page.locator('.dir-row[data-key="a/"]').click()
    await page.locator('.file-list.busy').waitFor()
    await page.locator('.bucket[data-bucket="priv-bucket"]').click()
    await waitForRows(page, ['secret.txt'])
    await lateAnswer
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))
    await waitForRows(page, ['secret.txt'], 'the folder opened last')
    assert.deepEqual(await crumbs(page), ['priv-bucket'])
    const lists = (await emulatorLog(stack.emu)).filter((e) => e.path === '/list')
    assert.deepEqual(
      lists.map((e) => [e.host, new URLSearchParams(e.query).get('prefix') ?? '', e.fault]),
      [
        ['rsf-z0.kodo.localhost', 'a/', 'delay'],
        ['rsf-z1.kodo.localhost', '', null],
      ],
      'both folders were really asked for, the first one held back',
    )
    await waitFor('the active bucket', async () => (await page.locator('.bucket.active').getAttribute('data-bucket')) === 'priv-bucket')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
