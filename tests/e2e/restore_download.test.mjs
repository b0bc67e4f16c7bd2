// A download that meets an archived object: "解冻后继续" asks for the restore and the row waits,
// the wait outlives a restart of the program, and the file downloads once the emulator has
// restored the object. Looked at at 1280×800 and 800×600.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openTransfers, shot, startStack, taskCard, userHome, waitForTaskStatus } from './journey_helpers.mjs'
import { startBrowserMode, stopProcess, tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'thaw-bucket'
const account = { ak: 'thaw-ak', sk: 'thaw-sk', buckets: [{ name: BUCKET, objects: { 'note.txt': 'n' } }] }
const BODY = 'bytes kept in the archive\n'

const open = (browser, url, w, h) => openTransfers(browser, url, account, { width: w, height: h })
const card = (page) => taskCard(page, 'cold.bin')
const waitForStatus = (page, status) => waitForTaskStatus(page, 'cold.bin', status)

for (const [w, h] of [
  [1280, 800],
  [800, 600],
]) {
  test(`解冻后继续 at ${w}×${h}: the wait survives a restart, then the file downloads`, async () => {
    const dir = tempDir()
    const { home, env } = userHome(dir)
    mkdirSync(path.join(home, 'Downloads'), { recursive: true })
    const stack = await startStack({ account, env, emulatorArgs: ['--restore-delay', '600'] })
    const { emu } = stack
    await emu.control('PUT', `objects?${new URLSearchParams({ bucket: BUCKET, key: 'cold.bin', type: '2' })}`, Buffer.from(BODY))
    const browser = await launchChromium()
    const size = `${w}x${h}`
    let app = stack.app
    try {
      let page = await open(browser, app.url, w, h)
      await bridgeCall(app.url, 'Download', BUCKET, ['cold.bin'])
      await waitForStatus(page, 'error')
      assert.match(await card(page).locator('.task-label').textContent(), /archive unrestored/)
      await shot(page, `restore-offered-${size}`)

      await card(page).locator('.choice-restore').click()
      await waitForStatus(page, 'restoring')
      await waitFor('the restore asked', async () => (await card(page).locator('.task-label').textContent()) === '等待解冻 (解冻中)')
      const estimate = (await card(page).locator('.task-restore-end').textContent()).trim()
      assert.match(estimate, /^预计 (\d+月\d+日 )?\d{2}:\d{2} 解冻完成$/)
      assert.deepEqual(await card(page).locator('button').evaluateAll((b) => b.map((x) => x.className)), ['icon-btn task-cancel danger'])
      await shot(page, `restore-waiting-${size}`)

      // The program stops and starts again with the same home: the wait is still there.
      await stopProcess(app.child)
      app = await startBrowserMode({ ...emu.env, ...env })
      page = await open(browser, app.url, w, h)
      await waitForStatus(page, 'restoring')
      assert.equal(await card(page).locator('.task-label').textContent(), '等待解冻 (解冻中)')
      assert.equal((await card(page).locator('.task-restore-end').textContent()).trim(), estimate, 'the ask is kept with the wait')
      assert.ok(!existsSync(path.join(home, 'Downloads', 'cold.bin')))
      await shot(page, `restore-after-restart-${size}`)

      // The service's hours pass: the next look finds it restored and the download runs.
      await emu.control('POST', 'clock', { advanceSeconds: 700 })
      await waitForStatus(page, 'done')
      assert.equal(readFileSync(path.join(home, 'Downloads', 'cold.bin'), 'utf8'), BODY)
      const restores = (await emu.control('GET', 'log')).filter((r) => r.path.startsWith('/restoreAr/'))
      assert.equal(restores.length, 0, 'restores are asked through /batch')
      await shot(page, `restore-downloaded-${size}`)
    } finally {
      await browser.close()
      await stopProcess(app.child)
      await stopProcess(emu.child)
    }
  })
}
