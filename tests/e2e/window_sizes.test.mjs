// Window sizes journey: a deep folder of long names at 800 × 600, 1024 × 768,
// 1600 × 1000 and a narrower 640 × 560. The folder shown stays readable in the
// breadcrumb (its parents fold into "…"), every toolbar button stays on screen (in
// "更多" when the window is too narrow), and no part of the view covers another.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, openPage, shot, signIn, startStack, tick, waitForRows } from './journey_helpers.mjs'
import { sleep } from './helpers.mjs'

const BUCKET = 'window-sizes-archive-bucket'
const SEGS = [
  'projects-2026-quarterly-archive',
  'customer-contracts-signed',
  'northern-region-offices',
  'scanned-documents-batch-07',
  'final-reviewed-versions',
]
const DEEP = SEGS.join('/') + '/'
const FILE = DEEP + 'master-services-agreement-with-all-amendments-and-appendices-signed-copy.pdf'
const account = {
  ak: 'sizes-ak',
  sk: 'sizes-sk',
  buckets: [{ name: BUCKET, objects: { [FILE]: 'x'.repeat(2048), [DEEP + 'notes.txt']: 'n', [DEEP + 'drafts/old.txt']: 'o' } }],
}

// Rectangles of everything that must not collide, read in one go.
const layout = (page) =>
  page.evaluate(() => {
    const box = (el) => {
      if (!el) return null
      const r = el.getBoundingClientRect()
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width }
    }
    const one = (sel) => box(document.querySelector(sel))
    // Columns a narrow window hides take no room and are left out.
    const all = (sel) =>
      [...document.querySelectorAll(sel)].filter((e) => e.getClientRects().length > 0).map((e) => ({ id: e.id || e.className, ...box(e) }))
    const last = document.querySelector('#toolbar .crumb.last')
    return {
      toolbar: one('#toolbar'),
      nav: one('.breadcrumb'),
      last: box(last),
      lastText: last?.textContent.trim(),
      // A cut name still lays out its whole text; a cut of even a fraction of a pixel ends it in "…".
      lastClipped: last ? (() => {
        const range = document.createRange()
        range.selectNodeContents(last)
        const pad = parseFloat(getComputedStyle(last).paddingLeft) + parseFloat(getComputedStyle(last).paddingRight)
        return range.getBoundingClientRect().width + pad > last.getBoundingClientRect().width + 0.01
      })() : true,
      crumbCount: document.querySelectorAll('#toolbar .crumb').length,
      more: one('.crumb-more'),
      buttons: all('#toolbar .tool-btn'),
      sidebar: one('#sidebar'),
      main: one('#main-content'),
      filterParts: all('.filter-bar > *'),
      header: one('.list-header'),
      headCells: all('.list-header > *'),
      rows: all('.file-list .row'),
      names: all('.list-header .col-name, .file-row .col-name'),
      list: one('.file-list'),
      footer: one('#footer'),
    }
  })

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5
const inside = (a, o) => a.left >= o.left - 0.5 && a.right <= o.right + 0.5 && a.top >= o.top - 0.5 && a.bottom <= o.bottom + 0.5

function assertNoOverlaps(items, what) {
  for (let i = 0; i < items.length; i++) {
    for (let j = i + 1; j < items.length; j++) {
      assert.ok(!overlaps(items[i], items[j]), `${what}: ${items[i].id} overlaps ${items[j].id}`)
    }
  }
}

test('window sizes: the folder shown stays in the breadcrumb and nothing overlaps', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    let prefix = ''
    for (const seg of SEGS) {
      prefix += seg + '/'
      await page.locator(`.dir-row[data-key="${prefix}"]`).click()
      await page.locator('#toolbar .crumb.last', { hasText: seg }).waitFor()
    }
    await waitForRows(page, [DEEP + 'drafts/', FILE, DEEP + 'notes.txt'])
    await tick(page, FILE) // one file ticked shows the most buttons
    await page.locator('#menu_details').waitFor()

    const folded = {}
    const shownCrumbs = {}
    for (const [width, height] of [
      [800, 600],
      [1024, 768],
      [1600, 1000],
      [640, 560],
    ]) {
      const size = `${width}x${height}`
      await page.setViewportSize({ width, height })
      await sleep(400) // the breadcrumb refits after the resize
      const l = await layout(page)
      const screen = { left: 0, right: width, top: 0, bottom: height }

      assert.equal(l.lastText, SEGS.at(-1), `${size}: the folder shown is the last crumb`)
      assert.ok(!l.lastClipped, `${size}: the last crumb is not cut`)
      assert.ok(inside(l.last, l.nav) && inside(l.last, screen), `${size}: the last crumb is in sight ${JSON.stringify(l.last)}`)
      folded[size] = l.more !== null
      shownCrumbs[size] = l.crumbCount

      const tucked = width < 800 ? 5 : 0 // the leftmost buttons wait in "更多" when the window is too narrow for all
      assert.equal(l.buttons.length, 12 - tucked + (tucked > 0 ? 1 : 0), `${size}: buttons shown`)
      for (const b of l.buttons) {
        assert.ok(inside(b, screen) && inside(b, l.toolbar), `${size}: ${b.id} within the toolbar and the window`)
        assert.ok(!overlaps(b, l.nav), `${size}: ${b.id} clear of the breadcrumb`)
      }
      assertNoOverlaps(l.buttons, `${size} toolbar`)

      assert.ok(l.sidebar.right <= l.main.left + 0.5, `${size}: sidebar beside the list`)
      assert.ok(l.main.top >= l.toolbar.bottom - 0.5, `${size}: list below the toolbar`)
      for (const part of [...l.filterParts, ...l.headCells]) {
        assert.ok(inside(part, l.main), `${size}: ${part.id} within the list area ${JSON.stringify(part)}`)
      }
      assertNoOverlaps(l.filterParts, `${size} filter bar`)
      assertNoOverlaps(l.headCells, `${size} list header`)
      assert.ok(l.header.top >= l.filterParts[0].bottom, `${size}: header below the filter bar`)
      for (const n of l.names) assert.ok(n.width >= 120, `${size}: names keep room to be read (${n.width} px)`)
      assert.ok(l.rows.length >= 3 && l.rows[0].top >= l.header.bottom - 0.5, `${size}: rows below the header`)
      assert.ok(l.footer.top >= l.list.bottom - 0.5 && inside(l.footer, screen), `${size}: footer below the list, on screen`)
      await shot(page, `size-${size}`)
    }
    assert.equal(folded['800x600'], true, 'parents fold into "…" at 800 px')
    assert.ok(shownCrumbs['1600x1000'] > shownCrumbs['800x600'], `more crumbs in a wider window ${JSON.stringify(shownCrumbs)}`)

    // The buttons that gave way are in "更多", in their order, and still work.
    await page.locator('#menu_more').click()
    assert.deepEqual(
      await page.locator('#row-menu .row-menu-item').evaluateAll((items) => items.map((i) => i.textContent.trim())),
      ['分享', '复制', '移动', '重命名', '下载'],
    )
    await shot(page, 'size-640x560-more')
    await page.locator('#row-menu .row-menu-item', { hasText: '分享' }).click()
    await page.locator('#share-modal').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('#share-modal').waitFor({ state: 'detached' })

    // "…" opens the deepest folded folder.
    await page.setViewportSize({ width: 800, height: 600 })
    await page.locator('.crumb-more').waitFor()
    const title = await page.locator('.crumb-more').getAttribute('title')
    assert.ok(SEGS.join('/').startsWith(title), title)
    await page.locator('.crumb-more').click()
    await page.locator('#toolbar .crumb.last', { hasText: title.split('/').at(-1) }).waitFor()
  } finally {
    await browser.close()
    await stack.stop()
  }
})
