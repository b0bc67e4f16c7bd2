// No-silent-overwrite journey: a rename onto an existing name asks and keeps
// both; a folder moved into its own sub-folder is refused; a copy across buckets
// onto existing keys skips them for all, then overwrites; an upload onto an
// existing key offers the three choices on its row and is listed on return.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import {
  launchChromium,
  objectKeys,
  objectText,
  openPage,
  shot,
  signIn,
  startStack,
  tick,
  waitForRows,
  waitForToast,
} from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const account = {
  ak: 'conflict-ak',
  sk: 'conflict-sk',
  buckets: [
    { name: 'src-bucket', objects: { 'a/f.txt': 'F', 'a/g.txt': 'G', 'a/b/one.txt': 'NEW1', 'a/b/new.txt': 'NEW' } },
    { name: 'dst-bucket', objects: { 'x/f.txt': 'OLD', 'x/b/one.txt': 'OLD1' } },
  ],
}

const dialogText = (page) => page.locator('#conflict-modal .conflict-text').textContent()

test('conflicts: rename keeps both, folder into itself refused, copy skips then overwrites, upload choices', async () => {
  const dir = tempDir()
  const local = path.join(dir, 'f.txt')
  writeFileSync(local, 'UPLOADED')
  const stack = await startStack({ account, env: { TMPDIR: dir } })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    const answers = []
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answers.shift() ?? '') : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['a/'])
    await page.locator('.dir-row[data-key="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/f.txt', 'a/g.txt'])

    // rename g.txt to f.txt: asked, kept both
    await tick(page, 'a/g.txt')
    await page.locator('#menu_rename').click()
    await page.locator('.name-modal input').fill('f.txt')
    await page.locator('.name-modal .btn-primary').click()
    await page.locator('#conflict-modal').waitFor()
    assert.equal(await dialogText(page), '目标位置已有「f.txt」。')
    assert.ok(!page.calls.some((c) => c.op === 'TransferPairs'), 'nothing renamed before the answer')
    await shot(page, 'conflict-rename')
    await page.locator('#conflict-modal .conflict-keep').click()
    await waitForToast(page, '重命名成功')
    await waitForRows(page, ['a/b/', 'a/f (1).txt', 'a/f.txt'])
    assert.equal(await objectText(emu, 'src-bucket', 'a/f.txt'), 'F')
    assert.equal(await objectText(emu, 'src-bucket', 'a/f (1).txt'), 'G')

    // the folder a/ moved into its own sub-folder a/b/: refused, nothing sent
    await page.locator('.up-row').click()
    await waitForRows(page, ['a/'])
    await tick(page, 'a/')
    await page.locator('#menu_move').click()
    await page.locator('.dir-row[data-key="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/f (1).txt', 'a/f.txt'])
    await page.locator('.dir-row[data-key="a/b/"]').click()
    await waitForRows(page, ['a/b/new.txt', 'a/b/one.txt'])
    const sent = page.calls.length
    await page.locator('#menu_move_this').click()
    await waitForToast(page, '不能移动到自身或其子文件夹')
    assert.deepEqual(page.calls.slice(sent), [], 'nothing sent')
    assert.deepEqual(await objectKeys(emu, 'src-bucket'), ['a/b/new.txt', 'a/b/one.txt', 'a/f (1).txt', 'a/f.txt'])
    await page.locator('#menu_cancel').click()

    // copy f.txt and b/ into x/ of the other bucket: "skip" for all leaves the existing keys alone
    await page.locator('.up-row').click()
    await waitForRows(page, ['a/b/', 'a/f (1).txt', 'a/f.txt'])
    await tick(page, 'a/f.txt')
    await tick(page, 'a/b/')
    await page.locator('#menu_copy').click()
    await page.locator('.bucket[data-bucket="dst-bucket"]').click()
    await waitForRows(page, ['x/'])
    await page.locator('.dir-row[data-key="x/"]').click()
    await waitForRows(page, ['x/b/', 'x/f.txt'])
    await page.locator('#menu_copy_this').click()
    await page.locator('#conflict-modal').waitFor()
    assert.equal(await dialogText(page), '目标位置已有「f.txt」。')
    await page.locator('#conflict-modal .apply-all input').check()
    await shot(page, 'conflict-copy')
    await page.locator('#conflict-modal .conflict-skip').click()
    await waitForToast(page, '成功复制数量:1')
    await page.locator('#footer', { hasText: '已跳过 2 个已存在的文件' }).waitFor()
    assert.deepEqual(await objectKeys(emu, 'dst-bucket'), ['x/b/new.txt', 'x/b/one.txt', 'x/f.txt'])
    assert.equal(await objectText(emu, 'dst-bucket', 'x/f.txt'), 'OLD')
    assert.equal(await objectText(emu, 'dst-bucket', 'x/b/one.txt'), 'OLD1')

    // the same copy again, overwriting each on its own answer
    await page.locator('.bucket[data-bucket="src-bucket"]').click()
    await page.locator('.dir-row[data-key="a/"]').click()
    await waitForRows(page, ['a/b/', 'a/f (1).txt', 'a/f.txt'])
    await tick(page, 'a/f.txt')
    await page.locator('#menu_copy').click()
    await page.locator('.bucket[data-bucket="dst-bucket"]').click()
    await page.locator('.dir-row[data-key="x/"]').click()
    await waitForRows(page, ['x/b/', 'x/f.txt'])
    await page.locator('#copy-toast').waitFor({ state: 'hidden' }) // the same answer must show anew
    await page.locator('#menu_copy_this').click()
    await page.locator('#conflict-modal .conflict-overwrite').click()
    await waitForToast(page, '成功复制数量:1')
    assert.equal(await objectText(emu, 'dst-bucket', 'x/f.txt'), 'F')

    // an upload onto x/f.txt stops with the three choices; "keep both" lands beside it
    answers.push(local)
    await page.locator('#menu_upload').click()
    await page.locator('#view-transfers').click()
    const row = page.locator('.task-card').filter({ has: page.locator('.task-path[title$="f.txt"]') })
    await waitFor('the conflict on the row', async () => (await row.locator('.choice-keepBoth').count()) === 1, 20000)
    assert.match(await row.locator('.task-label').textContent(), /目标已存在/)
    await shot(page, 'conflict-upload')
    await row.locator('.choice-keepBoth').click()
    await waitFor('the upload beside the existing key', async () => (await objectKeys(emu, 'dst-bucket')).includes('x/f (1).txt'), 20000)
    assert.equal(await objectText(emu, 'dst-bucket', 'x/f (1).txt'), 'UPLOADED')
    assert.equal(await objectText(emu, 'dst-bucket', 'x/f.txt'), 'F')

    // the upload finished while the transfer view was shown: it is listed on the way back
    await page.locator('#view-files').click()
    await waitForRows(page, ['x/b/', 'x/f (1).txt', 'x/f.txt'])
  } finally {
    await browser.close()
    await stack.stop()
  }
})
