// Columns journey: size, time and type columns, sorting by size (remembered over a
// reload), a long name shortened in the middle, the filter of loaded rows, and Enter's
// find over the whole of a 3000-object folder by the filter's own rule.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, openPage, putObject, rowKeys, seedAccount, shot, signIn, startStack, waitForRows } from './journey_helpers.mjs'
import { sleep, waitFor } from './helpers.mjs'

const BUCKET = 'col-bucket'
const LONG = 'quarterly-report-for-the-whole-company-with-all-appendices-final-v2.pdf'
const account = {
  ak: 'col-ak',
  sk: 'col-sk',
  buckets: [
    {
      name: BUCKET,
      objects: { 'small.txt': 's', 'large.bin': Buffer.alloc(5 * 1024), 'mid.md': 'x'.repeat(300), [LONG]: 'rr', 'zeta/a.txt': 'z' },
    },
  ],
}
const MANY = Array.from({ length: 3000 }, (_, i) => `big/item-${String(i).padStart(4, '0')}.txt`)

const cells = (page, key) =>
  page.locator(`[data-key="${key}"]`).evaluate((r) => [...r.querySelectorAll('.col-size, .col-time, .col-type')].map((c) => c.textContent.trim()))
const status = (page) => page.locator('#filter-status').textContent()
// Rows the list shows, drawn or not (only those in view are in the page).
const shownRows = (page) => page.locator('.file-list').getAttribute('data-rows')

test('columns: sort by size, filter loaded rows, search a 3000-object folder', async () => {
  const stack = await startStack()
  const { emu } = stack
  await seedAccount(emu, account)
  for (let i = 0; i < MANY.length; i += 100) {
    await Promise.all(MANY.slice(i, i + 100).map((k) => putObject(emu, BUCKET, k, 'm', 'text/plain')))
  }
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['big/', 'zeta/', 'large.bin', 'mid.md', LONG, 'small.txt'], 'the listing order')

    const [size, time, type] = await cells(page, 'large.bin')
    assert.equal(size, '5 KB')
    assert.match(time, /^\d{4}-\d\d-\d\d \d\d:\d\d$/)
    assert.equal(type, 'application/octet-stream')
    assert.deepEqual(await cells(page, 'zeta/'), ['—', '—', '文件夹'])
    assert.equal((await cells(page, 'mid.md'))[0], '300 B')

    // The long name keeps its start and its extension; the whole name is on hover.
    const long = page.locator(`[data-key="${LONG}"]`)
    assert.equal(await long.getAttribute('title'), LONG)
    const shortName = await long.locator('.name').textContent()
    assert.ok(shortName.includes('…') && shortName.startsWith('quarterly') && shortName.endsWith('v2.pdf'), shortName)

    // Size, ascending then descending; folders stay first.
    await page.locator('.sort-head[data-sort="size"]').click()
    await waitForRows(page, ['big/', 'zeta/', 'small.txt', LONG, 'mid.md', 'large.bin'], 'smallest first')
    await page.locator('.sort-head[data-sort="size"]').click()
    await waitForRows(page, ['big/', 'zeta/', 'large.bin', 'mid.md', LONG, 'small.txt'], 'largest first')
    assert.match(await page.locator('.sort-head[data-sort="size"]').textContent(), /↓/)
    await sleep(500) // rows that moved replay their entrance
    await shot(page, 'columns-sorted')

    // The choice outlives a reload of the page.
    await page.reload()
    await signIn(page, account.ak, account.sk).catch(() => {}) // the dialog shows only when the key was not kept
    await waitForRows(page, ['big/', 'zeta/', 'large.bin', 'mid.md', LONG, 'small.txt'], 'largest first after a reload')

    await page.locator('.sort-head[data-sort="name"]').click()
    await waitForRows(page, ['big/', 'zeta/', 'large.bin', 'mid.md', LONG, 'small.txt'], 'by name')

    // The filter works on the rows loaded at once, in any case.
    await page.locator('.dir-row[data-key="big/"]').click()
    await waitFor('the first page of big/', async () => Number(await shownRows(page)) >= 999, 15000)
    const callsBefore = page.calls.length
    await page.locator('#list-filter').fill('ITEM-009')
    await waitForRows(page, Array.from({ length: 10 }, (_, i) => `big/item-009${i}.txt`), 'the loaded rows that match')
    assert.equal(page.calls.length, callsBefore, 'filtering asks the back end nothing')
    assert.match(await status(page), /已加载的 1000 项中有 10 项名称含“ITEM-009”/)

    // Enter finds what the filter finds over the whole folder: the rest of big/ is listed.
    await page.locator('#list-filter').fill('item-2')
    await waitForRows(page, [], 'nothing loaded matches item-2 yet')
    await page.locator('#filter-empty').waitFor()
    await page.locator('#list-filter').press('Enter')
    const wanted = MANY.filter((k) => k.startsWith('big/item-2'))
    await waitFor('1000 matches', async () => Number(await shownRows(page)) === wanted.length, 15000)
    assert.deepEqual(await rowKeys(page), wanted.slice(0, (await rowKeys(page)).length), 'the first matches, in order')
    await page.locator('.file-list').evaluate((e) => e.scrollTo(0, e.scrollHeight))
    await waitFor('the last match drawn', async () => (await rowKeys(page)).at(-1) === wanted.at(-1))
    assert.equal(await status(page), '在整个文件夹的 3000 项中找到 1000 项名称含“item-2”')
    const pages = page.calls.filter((c) => c.op === 'ListPage' && c.args[0] === BUCKET)
    assert.ok(pages.every((c) => c.args[1] === '' || c.args[1] === 'big/'), JSON.stringify(pages))
    assert.equal(await page.locator('#list-count').textContent(), '共 3000 项', 'the header keeps the folder')
    await page.locator('.file-list').evaluate((e) => e.scrollTo(0, 0))
    await sleep(500)
    await shot(page, 'columns-search')

    // Esc clears the filter and shows the whole folder, listed by the find.
    await page.locator('#list-filter').press('Escape')
    assert.equal(await page.locator('#list-filter').inputValue(), '')
    await waitFor('the folder again', async () => (await status(page)) === '' && (await rowKeys(page))[0] === 'big/item-0000.txt', 15000)
    assert.equal(await shownRows(page), '3000')
    assert.equal(await page.locator('#list-count').textContent(), '共 3000 项')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
