// A move that meets an archived object: the report offers "解冻后继续", the file is queued to
// wait for its restore (the row says where it goes and when the restore should end), the wait
// outlives a restart of the program, and the move happens once the emulator has restored the
// object. Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, openPage, openTransfers, shot, signIn, startStack, taskCard, tick, waitForRows, waitForTaskStatus, waitForToast, userHome } from './journey_helpers.mjs'
import { startBrowserMode, stopProcess, tempDir, waitFor } from './helpers.mjs'

const SRC = 'thaw-src'
const DST = 'thaw-dst'
const BODY = 'bytes kept in the archive\n'
const account = {
  ak: 'thaw-move-ak',
  sk: 'thaw-move-sk',
  buckets: [
    { name: SRC, objects: { 'a/warm.txt': 'W' } },
    { name: DST, objects: { 'keep.txt': 'K' } },
  ],
}

const card = (page) => taskCard(page, 'a/cold.bin')
const waitForStatus = (page, status) => waitForTaskStatus(page, 'a/cold.bin', status)

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`解冻后继续 for a move at ${w}×${h}: queued from the report, kept across a restart, moved when restored`, async () => {
    const dir = tempDir()
    const { env } = userHome(dir)
    const stack = await startStack({ account, env, emulatorArgs: ['--restore-delay', '600'] })
    const { emu } = stack
    await emu.control('PUT', `objects?${new URLSearchParams({ bucket: SRC, key: 'a/cold.bin', type: '2' })}`, Buffer.from(BODY))
    const browser = await launchChromium()
    const size = `${w}x${h}`
    let app = stack.app
    try {
      let page = await openPage(browser, app.url, { viewport: { width: w, height: h } })
      const questions = []
      page.on('dialog', (d) => {
        questions.push(d.message())
        void (d.type() === 'confirm' ? d.accept() : d.dismiss())
      })
      await signIn(page, account.ak, account.sk)
      await page.locator('.bucket[data-bucket="' + SRC + '"]').click()
      await waitForRows(page, ['a/'])
      await tick(page, 'a/')
      await page.locator('#menu_move').click()
      await page.locator('.bucket[data-bucket="' + DST + '"]').click()
      await waitForRows(page, ['keep.txt'])
      await page.locator('#menu_move_this').click()
      await waitForToast(page, '已加入传输队列: 1 个文件解冻后继续移动')
      assert.equal(questions.length, 1)
      assert.match(questions[0], /^1 个文件是归档存储，尚未解冻，未能移动。解冻后继续？$/)
      assert.deepEqual(await objectKeys(emu, SRC), ['a/cold.bin'], 'the rest moved at once')
      await shot(page, `restore-move-queued-${size}`)

      await page.locator('#view-transfers').click()
      await page.locator('#transfer-list').waitFor()
      await waitForStatus(page, 'restoring')
      await waitFor('the restore asked', async () => (await card(page).locator('.task-label').textContent()) === '等待解冻 (解冻中)')
      assert.equal((await card(page).locator('.task-dest').textContent()).trim(), `移动至 ${DST}/a/cold.bin`)
      const estimate = (await card(page).locator('.task-restore-end').textContent()).trim()
      assert.match(estimate, /^预计 (\d+月\d+日 )?\d{2}:\d{2} 解冻完成$/)
      await shot(page, `restore-move-waiting-${size}`)

      // The program stops and starts again with the same home: the wait is still there.
      await stopProcess(app.child)
      app = await startBrowserMode({ ...emu.env, ...env })
      page = await openTransfers(browser, app.url, account, { width: w, height: h })
      await waitForStatus(page, 'restoring')
      assert.equal(await card(page).locator('.task-label').textContent(), '等待解冻 (解冻中)')
      assert.equal((await card(page).locator('.task-restore-end').textContent()).trim(), estimate, 'the ask is kept with the wait')
      assert.deepEqual(await objectKeys(emu, SRC), ['a/cold.bin'])
      await shot(page, `restore-move-after-restart-${size}`)

      // The service's time passes: the next look finds it restored and the move runs.
      await emu.control('POST', 'clock', { advanceSeconds: 700 })
      await waitForStatus(page, 'done')
      assert.match(await card(page).textContent(), new RegExp(`${BODY.length} B / ${BODY.length} B`), 'the row shows the object handled whole')
      assert.deepEqual(await objectKeys(emu, SRC), [])
      assert.deepEqual(await objectKeys(emu, DST), ['a/cold.bin', 'a/warm.txt', 'keep.txt'])
      const moved = (await emu.control('GET', `objects?bucket=${DST}`)).find((o) => o.key === 'a/cold.bin')
      assert.equal(moved.fsize, BODY.length)
      const restores = (await emu.control('GET', 'log')).filter((r) => r.path.startsWith('/restoreAr/'))
      assert.equal(restores.length, 0, 'restores are asked through /batch')
      await shot(page, `restore-move-done-${size}`)
    } finally {
      await browser.close()
      await stopProcess(app.child)
      await stopProcess(emu.child)
    }
  })
}
