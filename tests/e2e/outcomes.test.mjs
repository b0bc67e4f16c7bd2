// What the user sees is what happened: a type change shows green and lands in the type
// column, a refused type says why, Enter finds what the filter finds over a folder of many
// pages (and says when it stopped early), the preview has buttons to step and close, and a
// double click on an image leaves it open. Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { launchChromium, openPage, putObject, shot, signIn, startStack, waitForRows, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const BUCKET = 'outcome-bucket'
const png = (colour, w) => execFileSync('convert', ['-size', `${w}x20`, `xc:${colour}`, 'png:-'])
const account = {
  ak: 'outcome-ak',
  sk: 'outcome-sk',
  buckets: [{ name: BUCKET, objects: { 'a.png': png('teal', 10), 'b.png': png('orange', 20), 'c.png': png('navy', 30), 'notes.txt': 'n' } }],
}
const MANY = Array.from({ length: 60 }, (_, i) => `many/file-${String(i).padStart(4, '0')}.txt`)
const DEEP = Array.from({ length: 130 }, (_, i) => `deep/d${String(i).padStart(4, '0')}.txt`)

const status = (page) => page.locator('#filter-status').textContent()
const count = (page) => page.locator('#list-count').textContent()
const shownRows = async (page) => Number(await page.locator('.file-list').getAttribute('data-rows'))
const toast = (page) => page.locator('#copy-toast')

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`outcomes at ${w}×${h}: tones, reasons, find over pages, preview buttons`, async () => {
    const stack = await startStack({ account })
    const { emu } = stack
    for (const keys of [MANY, DEEP]) await Promise.all(keys.map((k) => putObject(emu, BUCKET, k, 'x', 'text/plain')))
    const browser = await launchChromium()
    const size = `${w}x${h}`
    try {
      const page = await openPage(browser, stack.url, { viewport: { width: w, height: h } })
      await signIn(page, account.ak, account.sk)
      await waitForRows(page, ['deep/', 'many/', 'a.png', 'b.png', 'c.png', 'notes.txt'])

      // A type change: the toast is a success (not the red of a failure) and the type column follows.
      await page.locator('.file-row[data-key="notes.txt"]').click({ button: 'right' })
      await page.locator('#row-menu [data-menu="menu_details"]').click()
      const modal = page.locator('#details-modal')
      const mime = modal.locator('.mime-input')
      await waitFor('the details', async () => (await mime.inputValue()) === 'text/plain')
      await mime.fill('nonsense')
      await modal.locator('#mime-reason').waitFor()
      assert.equal((await modal.locator('#mime-reason').textContent()).trim(), '文件类型应写作“类型/子类型”，如 text/plain')
      assert.ok(await modal.locator('.mime-apply').isDisabled())
      await shot(page, `outcomes-mime-refused-${size}`)
      await mime.fill('text/x-demo; charset=utf-8')
      assert.equal(await modal.locator('#mime-reason').count(), 0, 'parameters are part of a media type')
      await modal.locator('.mime-apply').click()
      await waitForToast(page, '文件类型已修改')
      assert.equal(await toast(page).evaluate((e) => e.className), '', 'a success is neither an error nor a warning')
      const bg = await toast(page).evaluate((e) => getComputedStyle(e).backgroundColor)
      assert.equal(bg, 'rgba(0, 0, 0, 0.8)')
      await shot(page, `outcomes-type-changed-${size}`)
      const stored = (await emu.control('GET', `objects?bucket=${BUCKET}`)).find((o) => o.key === 'notes.txt')
      assert.equal(stored.mimeType, 'text/x-demo; charset=utf-8')
      await modal.locator('button', { hasText: '完成' }).click()
      if (w > 720) {
        await waitFor('the new type in its column', async () =>
          (await page.locator('[data-key="notes.txt"] .col-type').textContent()).trim() === 'text/x-demo; charset=utf-8')
      }
      await page.locator('[data-key="notes.txt"] input.tick').uncheck()

      // Select-all says what it ticks.
      assert.equal(await page.locator('#select-all').getAttribute('aria-label'), '全选此文件夹')

      // The preview: visible previous, next and close buttons; a double click opens it like a click.
      // The second click of a slow double click lands beside the image once it shows: it stays.
      const row = await page.locator('.file-row[data-key="a.png"]').boundingBox()
      const [x, y] = [row.x + row.width * 0.6, row.y + row.height / 2]
      await page.mouse.click(x, y)
      const img = page.locator('#preview-modal img.preview-img')
      const shown = (iw) => waitFor(`the image ${iw} wide`, () => img.evaluate((e, iw) => e.complete && e.naturalWidth === iw, iw), 10000)
      await shown(10)
      await page.mouse.down({ clickCount: 2 })
      await page.mouse.up({ clickCount: 2 })
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))) // let a close render
      assert.equal(await page.locator('#preview-modal').count(), 1, 'a double click opens an image as a click does')
      const prev = page.getByRole('button', { name: '上一张' })
      const next = page.getByRole('button', { name: '下一张' })
      assert.ok(await prev.isDisabled(), 'nothing before the first image')
      await next.click()
      await shown(20)
      await shot(page, `outcomes-preview-${size}`)
      await next.click()
      await shown(30)
      assert.ok(await next.isDisabled(), 'nothing after the last image')
      await prev.click()
      await shown(20)
      await page.getByRole('button', { name: '关闭预览' }).click()
      await page.locator('#preview-modal').waitFor({ state: 'detached' })

      // Find: pages of ten, the filter sees the first page only; Enter walks the folder.
      await emu.control('POST', 'page-size', { size: 10 })
      await page.locator('.dir-row[data-key="many/"]').click()
      await waitFor('the first page', async () => (await shownRows(page)) === 10)
      assert.equal(await count(page), '已加载 10 项，还有更多')
      assert.match(await page.locator('#select-all').getAttribute('aria-label'), /包括尚未加载的项/)
      await page.locator('#list-filter').fill('0057')
      assert.equal(await status(page), '已加载的 10 项中有 0 项名称含“0057”，按回车搜索整个文件夹')
      await page.locator('#list-filter').press('Enter')
      await waitForRows(page, ['many/file-0057.txt'], 'the match past the first page')
      assert.equal(await status(page), '在整个文件夹的 60 项中找到 1 项名称含“0057”')
      assert.equal(await count(page), '共 60 项', "the header keeps the folder's own count")
      await shot(page, `outcomes-find-${size}`)
      // the same rule without Enter, now that the folder is listed: inside names, any case
      await page.locator('#list-filter').fill('LE-004')
      await waitFor('ten matches', async () => (await shownRows(page)) === 10)

      // A folder past the find's page cap: cut short, said so; Enter again goes on.
      await page.locator('.crumb[data-prefix=""]').click()
      await page.locator('.dir-row[data-key="deep/"]').waitFor()
      await emu.control('POST', 'page-size', { size: 1 })
      await page.locator('.dir-row[data-key="deep/"]').click()
      await waitFor('one row', async () => (await shownRows(page)) === 1)
      await page.locator('#list-filter').fill('0129')
      await page.locator('#list-filter').press('Enter')
      await waitFor('the walk to stop at its cap', async () => (await status(page)).startsWith('搜索未完成'), 30000)
      assert.equal(await status(page), '搜索未完成：只读取了前 101 项，其中 0 项名称含“0129”；按回车继续搜索其余部分')
      assert.equal(await count(page), '已加载 101 项，还有更多')
      await shot(page, `outcomes-find-cut-${size}`)
      await page.locator('#list-filter').press('Enter')
      await waitForRows(page, ['deep/d0129.txt'], 'the match after the second walk')
      assert.equal(await count(page), '共 130 项')
      await emu.control('POST', 'page-size', { size: null })

      // A cleared download folder is refused with its reason, and the folder in effect stays.
      await page.locator('#view-transfers').click()
      const folder = page.locator('#setting-download-folder')
      await waitFor('the folder in effect', async () => (await folder.inputValue()) !== '')
      const before = await folder.inputValue()
      await folder.fill('')
      await folder.press('Enter')
      await waitForToast(page, '下载目录不能为空，仍使用原来的目录')
      assert.equal(await folder.inputValue(), before)
      assert.ok(!page.calls.some((c) => c.op === 'SetTransferSettings'), 'nothing was saved')
      await shot(page, `outcomes-folder-needed-${size}`)
    } finally {
      await browser.close()
      await stack.stop()
    }
  })
}
