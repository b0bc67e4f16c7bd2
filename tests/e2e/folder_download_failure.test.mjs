// Folder download journey: one of the ticked folders cannot be listed. Its job says so with what it
// did download, and the files of the other folder and the ticked file download.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack, tick, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'folder-bucket'
const objects = {
  'bad/1.txt': 'one', 'bad/2.txt': 'two', 'bad/3.txt': 'three', 'bad/4.txt': 'four',
  'good/x.txt': 'ex', 'good/y.txt': 'why', 'c.txt': 'see',
}
const account = { ak: 'folder-ak', sk: 'folder-sk', buckets: [{ name: BUCKET, objects }] }
// the folders are read after the download is queued: the failure is told by the folder's own job
const SAID = '完成 2 个；未能读取文件夹 bad/: listing refused'

test('folder download: a folder whose listing fails is said, and the rest is queued', async () => {
  const dir = tempDir()
  const { home, env } = userHome(dir)
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['bad/', 'good/', 'c.txt'])
    for (const key of ['bad/', 'good/', 'c.txt']) await tick(page, key)

    // "bad/" lists one page of two keys; the page after it is refused
    // (the rules name its listing: the two folders are read side by side, in either order)
    await emu.control('POST', 'faults', { host: '*', path: '/list', query: 'prefix=bad', kind: 'shortPage', size: 2, count: 1 })
    await emu.control('POST', 'faults', {
      host: '*', path: '/list', query: 'prefix=bad', kind: 'status', status: 400, count: 1, body: '{"error":"listing refused"}',
    })
    await page.locator('#menu_download').click()
    await waitForToast(page, SAID)
    await shot(page, 'folder-download-failure')

    const downloads = path.join(home, 'Downloads')
    const want = { 'bad/1.txt': 'one', 'bad/2.txt': 'two', 'good/x.txt': 'ex', 'good/y.txt': 'why', 'c.txt': 'see' }
    await page.locator('#view-transfers').click()
    await page.locator('#transfer-list').waitFor()
    const rows = async () => (await bridgeCall(stack.url, 'TransferRows')).rows
    await waitFor('the two folder jobs and the file ended', async () => {
      const ended = (await rows()).map((r) => `${r.RemotePath ?? r.remotePath} ${r.Status ?? r.status}`).sort()
      return JSON.stringify(ended) === JSON.stringify(['bad/ error', 'c.txt done', 'good/ done'])
    }, 30000)
    const bad = (await rows()).find((r) => r.RemotePath === 'bad/')
    assert.equal(bad.ErrMsg, SAID)
    assert.equal(bad.Done, 2)
    for (const [rel, body] of Object.entries(want)) assert.equal(readFileSync(path.join(downloads, rel), 'utf8'), body, rel)
    assert.equal(existsSync(path.join(downloads, 'bad/3.txt')), false)
    await shot(page, 'folder-download-failure-queue')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
