// Storage classes as the user meets them: the class column and filter, a folder changed to 低频
// and back with a confirmation that counts the objects, an expiry set and read back in the details,
// and an archived file restored (with the emulator's restore delay) and then downloaded.
// Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { launchChromium, openPage, shot, signIn, startStack, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'class-bucket'
const account = {
  ak: 'class-ak',
  sk: 'class-sk',
  buckets: [{ name: BUCKET, objects: { 'docs/a.txt': 'alpha', 'docs/b.txt': 'beta!', 'docs/c.txt': 'gamma', 'note.txt': 'n' } }],
}

async function putArchived(emu, key, body) {
  const query = new URLSearchParams({ bucket: BUCKET, key, type: '2' })
  await emu.control('PUT', `objects?${query}`, Buffer.from(body))
}

// The headers a download of the object is served with, through the bucket's domain.
function downloadHeaders(emu, key) {
  const port = new URL(emu.ready.control).port
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: `/${key}`, headers: { Host: `${BUCKET}.z0.kodo.localhost:${port}` } }, (res) => {
      res.resume()
      res.on('end', () => resolve(res.headers))
    })
    req.on('error', reject)
  })
}

const typesOf = async (emu) =>
  Object.fromEntries((await emu.control('GET', `objects?bucket=${BUCKET}`)).map((o) => [o.key, o.type ?? 0]))

async function openStorage(page, key) {
  await page.locator(`.entry[data-key="${key}"]`).click({ button: 'right' })
  await page.locator('#row-menu [data-menu="menu_storage"]').click()
  const modal = page.locator('#storage-modal')
  await modal.locator('#storage-summary').waitFor()
  return modal
}

async function openDetails(page, key) {
  await page.locator(`.entry[data-key="${key}"]`).click({ button: 'right' })
  await page.locator('#row-menu [data-menu="menu_details"]').click()
  const modal = page.locator('#details-modal')
  await modal.locator('.d-class').waitFor()
  return modal
}

const classCell = (page, key) => page.locator(`.entry[data-key="${key}"] .col-class`).textContent().then((t) => t.trim())

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`storage classes at ${w}×${h}: a folder to 低频 and back, expiry in details, a restore then a download`, async () => {
    const dir = tempDir()
    const { home, env } = userHome(dir)
    mkdirSync(path.join(home, 'Downloads'), { recursive: true })
    const stack = await startStack({ account, env, emulatorArgs: ['--restore-delay', '600'] })
    const { emu } = stack
    await putArchived(emu, 'cold.bin', 'frozen bytes')
    const browser = await launchChromium()
    const size = `${w}x${h}`
    try {
      const page = await openPage(browser, stack.url, { viewport: { width: w, height: h } })
      await signIn(page, account.ak, account.sk)
      await waitForRows(page, ['docs/', 'cold.bin', 'note.txt'])
      assert.equal(await classCell(page, 'cold.bin'), '归档存储')
      assert.equal(await classCell(page, 'note.txt'), '标准存储')

      // The folder to 低频: the dialog counts what the folder holds before anything is sent.
      let modal = await openStorage(page, 'docs/')
      assert.equal((await modal.locator('#storage-summary').textContent()).trim(), '共 3 个文件，15 B（标准存储 3）')
      await modal.locator('.target-type').selectOption('1')
      assert.match(await modal.locator('.storage-question').textContent(), /将 3 个文件（共 15 B）的存储类型改为“低频存储”/)
      await shot(page, `classes-confirm-${size}`)
      await modal.locator('.apply-class').click()
      await modal.locator('#storage-report').waitFor()
      assert.equal((await modal.locator('.report-text').textContent()).trim(), '已修改存储类型: 3 个')
      await waitForToast(page, '已修改存储类型: 3 个')
      assert.deepEqual(await typesOf(emu), { 'docs/a.txt': 1, 'docs/b.txt': 1, 'docs/c.txt': 1, 'note.txt': 0, 'cold.bin': 2 })
      await modal.locator('button', { hasText: '关闭' }).click()

      // Inside, every row says 低频存储; the class filter keeps them, sorting by class works.
      await page.locator('.entry[data-key="docs/"]').click()
      await waitForRows(page, ['docs/a.txt', 'docs/b.txt', 'docs/c.txt'])
      await waitFor('the new class in the column', async () => (await classCell(page, 'docs/a.txt')) === '低频存储')
      await page.locator('#class-filter').selectOption('0')
      await waitFor('no standard files left', async () => (await page.locator('#filter-empty').count()) === 1)
      assert.equal((await page.locator('#filter-status').textContent()).trim(), '在整个文件夹的 3 项中找到 0 项存储类型为“标准存储”')
      await page.locator('#class-filter').selectOption('1')
      await waitFor('the three shown again', async () => Number(await page.locator('.file-list').getAttribute('data-rows')) === 3)
      await shot(page, `classes-folder-infrequent-${size}`)
      await page.locator('#class-filter').selectOption('')
      await page.locator('.up-row').click()
      await waitForRows(page, ['docs/', 'cold.bin', 'note.txt'])

      // ...and back to 标准存储.
      modal = await openStorage(page, 'docs/')
      assert.match(await modal.locator('#storage-summary').textContent(), /低频存储 3/)
      await modal.locator('.target-type').selectOption('0')
      await modal.locator('.apply-class').click()
      await modal.locator('#storage-report').waitFor()
      assert.equal((await modal.locator('.report-text').textContent()).trim(), '已修改存储类型: 3 个')
      await modal.locator('button', { hasText: '关闭' }).click()
      assert.deepEqual(await typesOf(emu), { 'docs/a.txt': 0, 'docs/b.txt': 0, 'docs/c.txt': 0, 'note.txt': 0, 'cold.bin': 2 })

      // A frozen archived file refuses a class change with the service's own words.
      modal = await openStorage(page, 'cold.bin')
      await modal.locator('.target-type').selectOption('0')
      await modal.locator('.apply-class').click()
      await modal.locator('.report-failures li').waitFor()
      assert.equal((await modal.locator('.report-failures li').textContent()).trim(), 'cold.bin：archive unrestored')
      await waitForToast(page, '已修改存储类型: 0 个，失败数量:1，首个错误:archive unrestored')
      assert.equal(await page.locator('#copy-toast').evaluate((e) => e.className), 'error')
      await modal.locator('button', { hasText: '关闭' }).click()

      // Expiry: the date shown before applying is the one the details read back from the service.
      modal = await openStorage(page, 'note.txt')
      await modal.locator('[data-tab="lifecycle"]').click()
      await modal.locator('.expire-days').fill('30')
      const preview = (await modal.locator('.stage-note').first().textContent()).trim()
      assert.match(preview, /^\d{4}-\d{2}-\d{2}$/)
      await shot(page, `classes-expiry-${size}`)
      await modal.locator('.apply-expire').click()
      await modal.locator('#storage-report').waitFor()
      assert.equal((await modal.locator('.report-text').textContent()).trim(), '已设置过期删除: 1 个')
      await modal.locator('button', { hasText: '关闭' }).click()
      let details = await openDetails(page, 'note.txt')
      await waitFor('the expiry in details', async () => (await details.locator('.d-stage').count()) === 1)
      assert.equal((await details.locator('.d-stage').textContent()).trim(), `${preview} 删除`)
      await shot(page, `classes-expiry-details-${size}`)

      // Headers and metadata in the same dialog: a refused name is said before anything is sent.
      await details.locator('.meta-open').click()
      await details.locator('.meta-add').click()
      await details.locator('.meta-name').fill('a.b')
      await details.locator('.meta-value').fill('ops')
      assert.equal((await details.locator('.meta-error').textContent()).trim(), '元数据名称只能含字母、数字、- 和 _：a.b')
      assert.ok(await details.locator('.meta-save').isDisabled())
      await details.locator('.meta-name').fill('owner')
      await details.locator('.meta-cc').fill('no-cache')
      await details.locator('.meta-save').click()
      await waitForToast(page, '已保存')
      const got = await downloadHeaders(emu, 'note.txt')
      assert.equal(got['x-qn-meta-owner'], 'ops')
      assert.equal(got['cache-control'], 'no-cache')
      await shot(page, `classes-metadata-${size}`)
      // Cleared again: 清除 takes Cache-Control off, an emptied value takes the entry off.
      await details.locator('.meta-cc-clear').check()
      assert.ok(await details.locator('.meta-cc').isDisabled())
      assert.equal(await details.locator('.meta-name').inputValue(), 'owner')
      await details.locator('.meta-value').fill('')
      assert.equal(await details.locator('.meta-error').count(), 0)
      await shot(page, `classes-metadata-clearing-${size}`)
      await details.locator('.meta-save').click()
      // the same toast text again is not a second toast: the service's side tells
      let cleared = {}
      await waitFor('the entry gone', async () => (cleared = await downloadHeaders(emu, 'note.txt'))['x-qn-meta-owner'] === undefined)
      assert.equal(cleared['cache-control'], 'public, max-age=31536000', "the service's own again")
      await details.locator('button', { hasText: '完成' }).click()

      // Restore: 冻结, then 解冻中 while the emulator takes its time, then 已解冻 and a download.
      details = await openDetails(page, 'cold.bin')
      assert.equal((await details.locator('.d-restore').textContent()).trim(), '· 冻结')
      await details.locator('button', { hasText: '完成' }).click()
      modal = await openStorage(page, 'cold.bin')
      await modal.locator('[data-tab="restore"]').click()
      await modal.locator('.restore-days').selectOption('2')
      assert.equal((await modal.locator('.storage-question').textContent()).trim(), '为 1 个归档文件申请解冻，解冻后保留 2 天？')
      await modal.locator('.apply-restore').click()
      await modal.locator('#storage-report').waitFor()
      assert.equal((await modal.locator('.report-text').textContent()).trim(), '已申请解冻: 1 个')
      // restoring now: the tab says so and does not offer to ask again
      await waitFor('the restore under way', async () => (await modal.locator('.restore-progress').count()) === 1)
      assert.equal((await modal.locator('.restore-progress').textContent()).trim(), '1 个解冻中')
      assert.ok(await modal.locator('.apply-restore').isDisabled())
      await shot(page, `classes-restore-asked-${size}`)
      await modal.locator('button', { hasText: '关闭' }).click()
      details = await openDetails(page, 'cold.bin')
      assert.equal((await details.locator('.d-restore').textContent()).trim(), '· 解冻中')
      // asked here: the end as the service documents an archive's restore, 5 minutes at most
      assert.match((await details.locator('.d-restore-end').textContent()).trim(), /^，预计 (\d+月\d+日 )?\d{2}:\d{2} 解冻完成$/)
      await shot(page, `classes-restoring-${size}`)
      await details.locator('button', { hasText: '完成' }).click()
      await emu.control('POST', 'clock', { advanceSeconds: 600 })
      details = await openDetails(page, 'cold.bin')
      assert.equal((await details.locator('.d-restore').textContent()).trim(), '· 已解冻')
      await details.locator('button', { hasText: '完成' }).click()

      await page.locator('.entry[data-key="cold.bin"]').click({ button: 'right' })
      await page.locator('#row-menu [data-menu="menu_download"]').click()
      await waitForToast(page, '已加入下载队列')
      const saved = path.join(home, 'Downloads', 'cold.bin')
      await waitFor('the restored file downloaded', () => existsSync(saved) && readFileSync(saved, 'utf8') === 'frozen bytes', 30000)
      await shot(page, `classes-restored-downloaded-${size}`)
    } finally {
      await browser.close()
      await stack.stop()
    }
  })
}
