// A download never writes into a file it did not create: a failed download leaves only a hidden
// partial of its own, a file the user saves under the name meanwhile is kept byte for byte, and
// the retried download lands beside it under a free name.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, openPage, shot, signIn, startStack, tick, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'safety-bucket'
const body = 'the object\n'.repeat(2000)
const account = { ak: 'safety-ak', sk: 'safety-sk', buckets: [{ name: BUCKET, objects: { 'report.txt': body } }] }

function card(page, key) {
  return page.locator('.task-card').filter({ has: page.locator(`.task-path[title$="${key}"]`) })
}

async function waitForStatus(page, key, status) {
  await waitFor(`${key} ${status}`, async () => (await card(page, key).getAttribute('data-status', { timeout: 1000 }).catch(() => null)) === status, 30000)
}

test('a failed download leaves the user\'s file alone and the retry takes a free name', async () => {
  const dir = tempDir()
  const { home, env } = userHome(dir)
  const downloads = path.join(home, 'Downloads')
  mkdirSync(downloads, { recursive: true })
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['report.txt'])

    // the bucket's domain answers 500 to every download attempt
    await emu.control('POST', 'faults', { host: `${BUCKET}.z0.kodo.localhost`, path: '*', method: 'GET', kind: 'status', status: 500, count: 1000 })
    await tick(page, 'report.txt')
    await page.locator('#menu_download').click()
    await waitForToast(page, '已加入下载队列')
    await page.locator('#view-transfers').click()
    await waitForStatus(page, 'report.txt', 'error')

    // nothing under the final name; the user saves a file of their own there
    assert.ok(!readdirSync(downloads).includes('report.txt'))
    const mine = path.join(downloads, 'report.txt')
    writeFileSync(mine, 'my own report, not the object')
    await emu.control('DELETE', 'faults')

    await card(page, 'report.txt').locator('.task-resume').click()
    await waitForStatus(page, 'report.txt', 'done')
    await shot(page, 'download-safety-retried')
    assert.equal(readFileSync(mine, 'utf8'), 'my own report, not the object', 'the user\'s file is kept byte for byte')
    assert.equal(readFileSync(path.join(downloads, 'report (1).txt'), 'utf8'), body)
    assert.deepEqual(readdirSync(downloads).sort(), ['report (1).txt', 'report.txt'], 'no partial file left behind')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
