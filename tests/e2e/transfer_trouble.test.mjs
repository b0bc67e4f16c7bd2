// Transfer trouble where the user is: paths refused before queueing with the reason, badges for
// failed tasks and for uploads waiting for a conflict choice, running and waiting counted apart
// with sizes from the start, the saved name of a download, a dropped file by its own name, and
// a new download shown at once after clearing many finished tasks.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack, tick, userHome, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const SIZES = [
  { width: 1280, height: 800 },
  { width: 800, height: 600 },
]

async function shots(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size)
    await shot(page, `${name}-${size.width}x${size.height}`)
  }
}

const card = (page, title) => page.locator('.task-card').filter({ has: page.locator(`.task-path[title="${title}"]`) })

async function waitForCardStatus(page, title, status) {
  await waitFor(`${title} ${status}`, async () => (await card(page, title).getAttribute('data-status', { timeout: 500 }).catch(() => null)) === status, 20000)
}

test('transfer trouble: refused paths, badges, counts, sizes, saved names and dropped names', async () => {
  const dir = tempDir()
  const { home, env } = userHome(dir)
  mkdirSync(path.join(home, 'Downloads'))
  writeFileSync(path.join(home, 'Downloads', 'README.md'), 'the one already here')
  const localOld = path.join(dir, 'old.txt')
  writeFileSync(localOld, 'other content than the bucket holds')
  const bigs = ['q1.bin', 'q2.bin', 'q3.bin'].map((n) => {
    const f = path.join(dir, n)
    writeFileSync(f, randomBytes(9 << 20))
    return f
  })
  const dropped = path.join(dir, 'holiday notes.txt')
  writeFileSync(dropped, 'dropped onto the page')
  const BUCKET = 'trouble-bucket'
  const account = {
    ak: 'trouble-ak',
    sk: 'trouble-sk',
    buckets: [{ name: BUCKET, objects: { 'old.txt': 'here before', 'README.md': '# remote readme\n', 'listed.bin': randomBytes(3 << 20) } }],
  }
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url, { viewport: SIZES[0] })
    const answers = []
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answers.shift() ?? '') : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['README.md', 'listed.bin', 'old.txt'])

    // A relative path and a missing one are refused with their reasons; the file that exists goes
    // on, onto a key that holds other content.
    const gone = path.join(dir, 'gone.txt')
    answers.push(['notes.txt', gone, localOld].join('|'))
    await page.locator('#menu_upload').click()
    const said = `已加入上传队列 1 个文件；未能上传 notes.txt: 不是完整路径；未能上传 ${gone}: 不存在`
    await waitForToast(page, said)
    assert.equal(await page.locator('#footer').textContent(), said)
    // the conflict reaches the file view: its own badge and a toast that says where to choose
    await page.locator('#transfer-conflict-badge', { hasText: /^1$/ }).waitFor({ timeout: 20000 })
    await waitForToast(page, 'old.txt 已存在，请在传输队列中选择覆盖、跳过或保留两者')
    // a download whose object is gone fails: the failed badge, apart from the running count
    await bridgeCall(stack.url, 'Download', BUCKET, ['vanished.bin'])
    await page.locator('#transfer-failed-badge', { hasText: /^1$/ }).waitFor({ timeout: 20000 })
    assert.equal(await page.locator('#transfer-badge').count(), 0, 'nothing runs, so no running count')
    await shots(page, 'trouble-badges')

    await page.locator('#view-transfers').click()
    await card(page, localOld).locator('.choice-skip').click()
    await page.locator('#transfer-conflict-badge').waitFor({ state: 'detached' })
    await card(page, 'vanished.bin').locator('.task-cancel').click()
    await page.locator('#transfer-failed-badge').waitFor({ state: 'detached' })

    // A download whose name is taken on disk says the name it was saved as.
    await page.locator('#view-files').click()
    await tick(page, 'README.md')
    await page.locator('#menu_download').click()
    await page.locator('#view-transfers').click()
    await waitForCardStatus(page, 'README.md', 'done')
    const readme = card(page, 'README.md')
    assert.equal(await readme.locator('.task-saved').textContent(), '已保存为 README (1).md')
    assert.equal(await readme.locator('.task-saved').getAttribute('title'), path.join(home, 'Downloads', 'README (1).md'))
    assert.equal(await readme.locator('.task-open').getAttribute('title'), '打开目录')
    await shots(page, 'trouble-saved-as')

    // A file dropped onto the page goes by the name it was dropped as, not its spool copy's.
    await page.locator('#view-files').click()
    const cdp = await page.context().newCDPSession(page)
    const data = { items: [], files: [dropped], dragOperationsMask: 1 }
    const box = await page.locator('#main-content').boundingBox()
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data })
    await page.locator('#view-transfers').click()
    await waitForCardStatus(page, 'holiday notes.txt', 'done')
    assert.equal(await card(page, 'holiday notes.txt').locator('.task-path').textContent(), 'holiday notes.txt')

    // One at a time and slow: one runs, the others wait, each showing its size from the start.
    await bridgeCall(stack.url, 'SetTransferSettings', 1, '', false)
    await emu.control('POST', 'faults', { host: 'up-z0.kodo.localhost', path: '*', kind: 'delay', delayMs: 1500, count: 1000 })
    answers.push(bigs.join('|'))
    await page.locator('#view-files').click()
    await page.locator('#menu_upload').click()
    await waitForToast(page, '已加入上传队列')
    await tick(page, 'listed.bin')
    await page.locator('#menu_download').click()
    await page.locator('#view-transfers').click()
    await waitFor('one running, three waiting', async () => /^1 个任务进行中 · 3 个等待中 · /.test(await page.locator('#queue-summary').textContent({ timeout: 500 }).catch(() => '')), 20000)
    await page.locator('#transfer-badge', { hasText: /^4$/ }).waitFor()
    const waiting = page.locator('.task-card[data-status="waiting"] .task-bytes')
    await waitFor('three waiting rows', async () => (await waiting.count()) === 3)
    assert.deepEqual((await waiting.allTextContents()).sort(), ['0 B / 3 MB', '0 B / 9 MB', '0 B / 9 MB'])
    assert.equal(await card(page, 'listed.bin').locator('.task-saved').textContent(), '保存为 listed.bin')
    await shots(page, 'trouble-counts')
    await page.locator('#queue-pauseAll').click()
    await emu.control('DELETE', 'faults')
  } finally {
    await browser.close()
    await stack.stop()
  }
})

// A call per finished task once queued every later call (the new download's among them) behind
// hundreds of its own in the browser, which holds six connections to the back end and refuses
// requests past its limit: the refused ones made the page take the back end for gone.
test('clear finished: a download added right after clearing many finished tasks shows at once', async () => {
  const dir = tempDir()
  const { env } = userHome(dir)
  const BUCKET = 'clear-bucket'
  const MANY = 2000
  const objects = { 'fresh.txt': 'added after the clearing' }
  for (let i = 0; i < MANY; i++) objects[`many/${String(i).padStart(4, '0')}.txt`] = `file ${i}`
  const account = { ak: 'clear-ak', sk: 'clear-sk', buckets: [{ name: BUCKET, objects }] }
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url, { viewport: SIZES[0] })
    const failedCalls = []
    page.on('requestfailed', (r) => failedCalls.push(`${r.url()} ${r.failure()?.errorText}`))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['many/', 'fresh.txt'])
    await bridgeCall(stack.url, 'SetTransferSettings', 10, '', false)
    // ticked one by one, so that each is a row of its own (a folder would be one job)
    const keys = Object.keys(objects).filter((k) => k.startsWith('many/'))
    await bridgeCall(stack.url, 'DownloadListed', BUCKET, keys, keys.map((k) => objects[k].length))
    await page.locator('#view-transfers').click()
    const doneRows = async () => (await bridgeCall(stack.url, 'TransferRows')).rows.filter((r) => r.status === 'done').length
    await waitFor(`${MANY} downloads done`, async () => (await doneRows()) === MANY, 180000)

    await page.locator('#clear-finished').click()
    await page.locator('#view-files').click()
    await tick(page, 'fresh.txt')
    await page.locator('#menu_download').click()
    await page.locator('#view-transfers').click()
    await card(page, 'fresh.txt').waitFor({ timeout: 15000 })
    await waitFor('the finished tasks gone', async () => (await page.locator('.task-card').count()) === 1)
    assert.equal(await page.locator('#host-gone').count(), 0, 'the page still takes the back end for there')
    assert.deepEqual(failedCalls, [])
    await shots(page, 'clear-finished-then-download')
  } finally {
    await browser.close()
    await stack.stop()
  }
})

test('a call the browser could not send fails alone: the page stays usable and the back end is not declared gone', async () => {
  const dir = tempDir()
  const { env } = userHome(dir)
  const BUCKET = 'lone-bucket'
  const account = { ak: 'lone-ak', sk: 'lone-sk', buckets: [{ name: BUCKET, objects: { 'a.txt': 'a' } }] }
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url, { viewport: SIZES[0] })
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['a.txt'])
    let failed = 0
    await page.route('**/__bridge/call', (route) => {
      if (failed === 0 && (route.request().postData() ?? '').includes('"ListPage"')) {
        failed++
        return route.abort('failed')
      }
      return route.continue()
    })
    await page.locator('#refresh-folder').click()
    await waitFor('the listing call to fail', () => failed === 1)
    await page.locator('#list-retry').waitFor()
    assert.equal(await page.locator('#host-gone').count(), 0, 'one failed call is not a back end gone')
    await page.locator('#list-retry').click()
    await waitForRows(page, ['a.txt'])
    assert.equal(await page.locator('#host-gone').count(), 0)
  } finally {
    await browser.close()
    await stack.stop()
  }
})
