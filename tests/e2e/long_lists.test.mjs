// Long-list journey: a folder of 4000 objects loaded page by page and scrolled to
// its middle and its end draws the rows in view and holds only a window of rows;
// ticks, select-all, a filter, the right-click menu and the delete question still
// count every row. And objects whose names tell no kind: a small text one opens
// in the editor, a binary one does not.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { answerDelete, launchChromium, openPage, putObject, seedAccount, shot, signIn, startStack, waitForRows, waitForToast } from './journey_helpers.mjs'
import { sleep, waitFor } from './helpers.mjs'

const BUCKET = 'long-bucket'
const account = {
  ak: 'long-ak',
  sk: 'long-sk',
  buckets: [
    {
      name: BUCKET,
      objects: {
        'odd/LICENSE': 'MIT License\n\n版权所有 (c) 2026 tarnwick\n',
        'odd/snapshot': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x00, 0x1a, 0x0a, 0xff, 0xfe]),
        'odd/readme.nfo': Buffer.from('caf\xe9 cr\xe8me\n', 'latin1'),
      },
    },
  ],
}
const TOTAL = 4000
const MANY = Array.from({ length: TOTAL }, (_, i) => `many/f${String(i).padStart(4, '0')}.txt`)

const count = (page) => page.locator('#list-count').textContent()
const list = (page) => page.locator('.file-list')

// The keys of the rows whose middle is inside the list's visible part, top to bottom.
function keysInView(page) {
  return list(page).evaluate((el) => {
    const box = el.getBoundingClientRect()
    return [...el.querySelectorAll('.entry')]
      .filter((r) => {
        const b = r.getBoundingClientRect()
        const mid = (b.top + b.bottom) / 2
        return mid > box.top && mid < box.bottom
      })
      .map((r) => r.dataset.key)
  })
}
// What is drawn at a point of the list: the key of the row there, or null (blank).
function keyAt(page, fraction) {
  return list(page).evaluate((el, f) => {
    const box = el.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height * f)
    return hit?.closest('.entry')?.dataset.key ?? null
  }, fraction)
}
const rowsInDom = (page) => page.locator('.entry').count()

async function scrollTo(page, fraction) {
  await list(page).evaluate((el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f), fraction)
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
}

test('long lists: a window of rows, drawn wherever scrolled; ticks and counts cover every row', async () => {
  const stack = await startStack()
  const { emu } = stack
  await seedAccount(emu, account)
  for (let i = 0; i < MANY.length; i += 200) {
    await Promise.all(MANY.slice(i, i + 200).map((k) => putObject(emu, BUCKET, k, 'm', 'text/plain')))
  }
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    const questions = []
    page.on('dialog', (d) => {
      questions.push(d.message())
      void d.dismiss()
    })
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['many/', 'odd/'])

    // Scrolling to the end brings the next pages until the folder is complete.
    await page.locator('.dir-row[data-key="many/"]').click()
    await waitFor('the first page', async () => (await count(page)) === '已加载 1000 项，还有更多')
    assert.deepEqual((await keysInView(page)).slice(0, 2), ['many/f0000.txt', 'many/f0001.txt'])

    // A refresh keeps the place in the list; another folder would start at its top.
    await scrollTo(page, 0.5)
    const place = (await keysInView(page))[0]
    const calls = page.calls.length
    await page.locator('#refresh-folder').click()
    await waitFor('the folder listed again', async () => page.calls.length > calls && !(await list(page).getAttribute('class')).includes('busy'))
    assert.equal((await keysInView(page))[0], place)
    assert.ok(MANY.indexOf(place) > 400, place)
    for (let loaded = 1000; loaded < TOTAL; loaded += 1000) {
      await scrollTo(page, 1)
      const next = loaded + 1000 < TOTAL ? `已加载 ${loaded + 1000} 项，还有更多` : `共 ${TOTAL} 项`
      await waitFor(next, async () => (await count(page)) === next, 20000)
    }
    assert.equal(await page.locator('#load-more').count(), 0)
    assert.equal(await list(page).getAttribute('data-rows'), String(TOTAL))

    // The end: the last rows are drawn, and the page holds a window, not the folder.
    await scrollTo(page, 1)
    let view = await keysInView(page)
    assert.equal(view.at(-1), `many/f${TOTAL - 1}.txt`)
    assert.ok(view.length >= 10, `a screen of rows is drawn: ${view.length}`)
    assert.ok((await rowsInDom(page)) < 60, `rows in the page: ${await rowsInDom(page)}`)
    await shot(page, 'long-end')

    // The middle: every point of the view shows a row, in order, with no gap.
    await scrollTo(page, 0.5)
    view = await keysInView(page)
    const at = (k) => MANY.indexOf(k)
    assert.ok(Math.abs(at(view[0]) - TOTAL / 2) < 20, `the middle: ${view[0]}`)
    assert.deepEqual(view.map(at), view.map((_, i) => at(view[0]) + i), 'consecutive rows')
    for (const f of [0.05, 0.5, 0.95]) assert.ok((await keyAt(page, f)) !== null, `a row drawn at ${f} of the view`)
    assert.ok((await rowsInDom(page)) < 60)
    await sleep(300)
    await shot(page, 'long-middle')

    // Ticks made in the middle survive scrolling away and back, and the question counts them.
    const [first, second] = view
    await page.locator(`[data-key="${first}"] input.tick`).check()
    await page.locator(`[data-key="${second}"] input.tick`).check()
    await scrollTo(page, 0)
    await scrollTo(page, 0.5)
    assert.ok(await page.locator(`[data-key="${first}"] input.tick`).isChecked())
    await page.locator('#menu_delete').click()
    assert.equal(await answerDelete(page, 'cancel'), `删除 2 个文件？\n${first.slice(5)}、${second.slice(5)}`)

    // The right-click menu belongs to the row under the pointer, wherever the list is.
    const third = view[4]
    await page.locator(`[data-key="${third}"]`).click({ button: 'right' })
    await page.locator('.row-menu').waitFor()
    assert.deepEqual(
      await page.locator('.entry input.tick:checked').evaluateAll((b) => b.map((x) => x.closest('.entry').dataset.key)),
      [third],
    )
    await page.keyboard.press('Escape')
    await page.locator('.row-menu').waitFor({ state: 'detached' })

    // Select-all ticks all 4000, also those never drawn.
    await page.locator('#select-all').check()
    await page.locator('#menu_delete').click()
    assert.match(await answerDelete(page, 'cancel'), new RegExp(`^删除 ${TOTAL} 个文件？\\n.*等 ${TOTAL} 项$`))
    await scrollTo(page, 1)
    assert.equal(await page.locator('.entry input.tick:not(:checked)').count(), 0)
    await page.locator('#select-all').uncheck()

    // A filter leaves few rows; the list jumps back to them rather than staying blank.
    await page.locator('#list-filter').fill('f399')
    await waitForRows(page, Array.from({ length: 10 }, (_, i) => `many/f399${i}.txt`))
    assert.equal(await list(page).getAttribute('data-rows'), '10')
    await page.locator('#select-all').check()
    assert.equal(await page.locator('.entry input.tick:checked').count(), 10)
    await page.locator('#list-filter').press('Escape')
    await waitFor('the folder again', async () => (await list(page).getAttribute('data-rows')) === String(TOTAL))
    assert.ok((await keyAt(page, 0.1)) !== null, 'rows drawn after the filter went away')

    // Names that tell no kind: small text opens in the editor; bytes that are not text do not.
    await page.locator('.crumb[data-prefix=""]').click()
    await waitForRows(page, ['many/', 'odd/'])
    await page.locator('.dir-row[data-key="odd/"]').click()
    await waitForRows(page, ['odd/LICENSE', 'odd/readme.nfo', 'odd/snapshot'])
    for (const key of ['odd/snapshot', 'odd/readme.nfo']) {
      await page.locator(`.file-row[data-key="${key}"]`).click()
      await waitForToast(page, '暂不支持该格式')
      await page.locator('#copy-toast').click()
      await page.locator('#copy-toast').waitFor({ state: 'hidden' })
    }
    assert.equal(await page.locator('#preview-modal').count(), 0)
    await page.locator('.file-row[data-key="odd/LICENSE"]').click()
    const text = page.locator('#preview-modal textarea.editor-text')
    await waitFor('the text in the editor', async () => (await text.count()) === 1 && (await text.inputValue()) === account.buckets[0].objects['odd/LICENSE'])
    await shot(page, 'long-unknown-text')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
