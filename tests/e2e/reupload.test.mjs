// A folder uploaded as 低频存储 and then uploaded again unchanged: the second job sends nothing,
// every file says 已存在相同内容，跳过, the job's summary counts them apart, and the objects are
// still 低频存储 (a new upload would have made them anew, in the class of the day).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { emulatorLog, launchChromium, openPage, shot, signIn, startStack, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'reupload-bucket'
const account = { ak: 'reupload-ak', sk: 'reupload-sk', buckets: [{ name: BUCKET, objects: { 'other.txt': 'o' } }] }
const FILES = 24

test('an unchanged folder uploaded again: every file skipped, nothing sent, the class kept', async () => {
  const dir = tempDir()
  const { env } = userHome(dir)
  const folder = path.join(dir, 'album')
  for (let i = 0; i < FILES; i++) {
    const sub = path.join(folder, i % 2 ? 'odd' : 'even')
    mkdirSync(sub, { recursive: true })
    writeFileSync(path.join(sub, `f${String(i).padStart(2, '0')}.txt`), `bytes of file ${i}\n`.repeat(i + 1))
  }
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url, { viewport: { width: 1280, height: 800 } })
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(folder) : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['other.txt'])

    await page.locator('#view-transfers').click()
    await page.locator('#setting-upload-class').selectOption({ label: '低频存储' })
    await waitForToast(page, '设置已保存')

    const jobs = page.locator('#transfer-list .job-card')
    const uploadFolder = async (count) => {
      await page.locator('#view-files').click()
      await page.locator('#menu_upload').click()
      await waitForToast(page, '已加入上传队列')
      await page.locator('#view-transfers').click()
      await waitFor(`job ${count} listed`, async () => (await jobs.count()) === count)
      const job = jobs.nth(count - 1)
      await waitFor(`job ${count} ended`, async () => ['done', 'error'].includes(await job.getAttribute('data-status')), 60000)
      return job
    }

    const first = await uploadFolder(1)
    assert.equal((await first.locator('.job-state').textContent()).trim(), `完成 ${FILES} 个`)
    const objects = async () => (await emu.control('GET', `objects?bucket=${BUCKET}`)).filter((o) => o.key.startsWith('album/'))
    const stored = await objects()
    assert.equal(stored.length, FILES)
    assert.ok(stored.every((o) => o.type === 1), 'uploaded as 低频存储')

    // Standard is the default again: an upload that sent its bytes would store them as standard.
    await page.locator('#setting-upload-class').selectOption({ label: '标准存储' })
    await waitForToast(page, '设置已保存')
    await emu.control('DELETE', 'log')
    const second = await uploadFolder(2)
    assert.equal(await second.getAttribute('data-status'), 'done')
    assert.equal((await second.locator('.job-state').textContent()).trim(), `完成 0 个，跳过 ${FILES} 个（已存在相同内容）`)
    assert.match(await second.locator('.job-files-text').textContent(), new RegExp(`${FILES} / ${FILES} 个文件`))

    const log = await emulatorLog(emu)
    assert.deepEqual(log.filter((r) => r.host.startsWith('up-')).map((r) => r.path), [], 'nothing sent')
    assert.equal(log.filter((r) => r.path === '/batch').length, 1, 'one batched look for the folder')
    const after = await objects()
    assert.deepEqual(after.map((o) => [o.key, o.type, o.putTime]), stored.map((o) => [o.key, o.type, o.putTime]))

    await second.locator('.job-toggle').click()
    const files = second.locator('.job-file[data-task]')
    await files.first().waitFor()
    const states = await second.locator('.job-file[data-task] .job-file-state').allTextContents()
    assert.ok(states.length > 0 && states.every((s) => s.trim() === '已存在相同内容，跳过'), states.join(' | '))
    await page.waitForTimeout(300)
    await shot(page, 'reupload-skipped-1280x800')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
