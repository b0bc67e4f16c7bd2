// A copy and a rename that meet archived objects: each offers "解冻后继续", the queued rows say
// where they go and show the object's size while they wait, and once the emulator has restored
// the objects the copy leaves its source in place and the rename moves its file, each exactly
// once. Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, openPage, shot, signIn, startStack, taskCard, tick, waitForRows, waitForTaskStatus, waitForToast, userHome } from './journey_helpers.mjs'
import { stopProcess, tempDir, waitFor } from './helpers.mjs'

const SRC = 'thaw-copy-src'
const DST = 'thaw-copy-dst'
const BODY = 'an old photograph, archived\n'
const account = {
  ak: 'thaw-copy-ak',
  sk: 'thaw-copy-sk',
  buckets: [
    { name: SRC, objects: { 'keep.txt': 'K' } },
    { name: DST, objects: { 'there.txt': 'T' } },
  ],
}

const card = taskCard
const waitForStatus = waitForTaskStatus

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`解冻后继续 for a copy and a rename at ${w}×${h}: queued, sized while waiting, done once restored`, async () => {
    const dir = tempDir()
    const { env } = userHome(dir)
    const stack = await startStack({ account, env, emulatorArgs: ['--restore-delay', '600'] })
    const { emu, app } = stack
    for (const key of ['photo.jpg', 'scan.tif'])
      await emu.control('PUT', `objects?${new URLSearchParams({ bucket: SRC, key, type: '3' })}`, Buffer.from(BODY))
    const browser = await launchChromium()
    const size = `${w}x${h}`
    try {
      const page = await openPage(browser, app.url, { viewport: { width: w, height: h } })
      const questions = []
      page.on('dialog', (d) => {
        questions.push(d.message())
        void (d.type() === 'confirm' ? d.accept() : d.dismiss())
      })
      await signIn(page, account.ak, account.sk)
      await page.locator('.bucket[data-bucket="' + SRC + '"]').click()
      await waitForRows(page, ['keep.txt', 'photo.jpg', 'scan.tif'])

      // Copy the deep-archived photo to the other bucket.
      await tick(page, 'photo.jpg')
      await page.locator('#menu_copy').click()
      await page.locator('.bucket[data-bucket="' + DST + '"]').click()
      await waitForRows(page, ['there.txt'])
      await page.locator('#menu_copy_this').click()
      await waitForToast(page, '已加入传输队列: 1 个文件解冻后继续复制')
      assert.equal(questions.at(-1), '1 个文件是归档存储，尚未解冻，未能复制。解冻后继续？')

      // Rename the other one in place.
      await page.locator('.bucket[data-bucket="' + SRC + '"]').click()
      await waitForRows(page, ['keep.txt', 'photo.jpg', 'scan.tif'])
      await tick(page, 'scan.tif')
      await page.locator('#menu_rename').click()
      await page.locator('.name-modal input').fill('scan-1998.tif')
      await page.locator('.name-modal .btn-primary').click()
      await waitForToast(page, '已加入传输队列: 1 个文件解冻后继续移动')
      assert.equal(questions.at(-1), '1 个文件是归档存储，尚未解冻，未能移动。解冻后继续？')
      assert.equal(questions.length, 2)
      assert.deepEqual(await objectKeys(emu, SRC), ['keep.txt', 'photo.jpg', 'scan.tif'], 'nothing moved before its restore')

      await page.locator('#view-transfers').click()
      await page.locator('#transfer-list').waitFor()
      for (const key of ['photo.jpg', 'scan.tif']) {
        await waitForStatus(page, key, 'restoring')
        await waitFor(`${key} asked`, async () => (await card(page, key).locator('.task-label').textContent()) === '等待解冻 (解冻中)')
        await waitFor(`${key} sized`, async () => (await card(page, key).textContent()).includes(`0 B / ${BODY.length} B`))
      }
      assert.equal((await card(page, 'photo.jpg').locator('.task-dest').textContent()).trim(), `复制至 ${DST}/photo.jpg`)
      assert.equal((await card(page, 'scan.tif').locator('.task-dest').textContent()).trim(), `移动至 ${SRC}/scan-1998.tif`)
      await shot(page, `restore-copy-waiting-${size}`)

      // Deep archive restores take longer; the service's time passes.
      await emu.control('POST', 'clock', { advanceSeconds: 700 })
      await waitForStatus(page, 'photo.jpg', 'done')
      await waitForStatus(page, 'scan.tif', 'done')
      assert.deepEqual(await objectKeys(emu, SRC), ['keep.txt', 'photo.jpg', 'scan-1998.tif'], 'the copy kept its source; the rename moved its file')
      assert.deepEqual(await objectKeys(emu, DST), ['photo.jpg', 'there.txt'])
      const copied = (await emu.control('GET', `objects?bucket=${DST}`)).find((o) => o.key === 'photo.jpg')
      assert.equal(copied.fsize, BODY.length)
      await shot(page, `restore-copy-done-${size}`)
    } finally {
      await browser.close()
      await stopProcess(app.child)
      await stopProcess(emu.child)
    }
  })
}
