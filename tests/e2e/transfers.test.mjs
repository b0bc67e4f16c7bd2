// Transfer journey: uploads chosen through the file prompt, a download, the
// panel's states and buttons, clearing, and the file view refreshed when an
// upload finishes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, objectKeys, objectText, openPage, shot, signIn, startStack, tick, waitForRows, waitForToast } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'transfer-bucket'
const account = { ak: 'transfer-ak', sk: 'transfer-sk', buckets: [{ name: BUCKET, objects: { 'report.txt': 'download me' } }] }

function card(page, localName) {
  return page.locator('.task-card').filter({ has: page.locator(`.task-path[title$="${localName}"]`) })
}

async function waitForStatus(page, localName, status) {
  let label = ''
  await waitFor(`${localName} ${status}`, async () => {
    label = await card(page, localName).locator('.task-label').textContent({ timeout: 1000 }).catch(() => 'no card')
    return (await card(page, localName).getAttribute('data-status', { timeout: 1000 }).catch(() => null)) === status
  }, 20000).catch((e) => {
    throw new Error(`${e.message}; last label ${label}`)
  })
}

const buttons = (c) => c.locator('.task-buttons button').evaluateAll((b) => b.map((e) => e.className.match(/task-(\w+)/)[1]))

test('transfers: upload and download, pause, resume, cancel, clear, open folder, refresh on finish', async () => {
  const dir = tempDir()
  const home = path.join(dir, 'home')
  const bin = path.join(dir, 'bin')
  mkdirSync(home, { recursive: true }) // without a Downloads folder: the first download makes it
  mkdirSync(bin)
  // The file explorer is a stand-in that only notes what it was asked to open.
  const opened = path.join(dir, 'opened.txt')
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> '${opened}'\n`)
  chmodSync(path.join(bin, 'xdg-open'), 0o755)
  const small = path.join(dir, 'small.txt')
  writeFileSync(small, 'a small upload\n')
  const big = path.join(dir, 'big.bin')
  writeFileSync(big, randomBytes(9 << 20))

  const stack = await startStack({
    account,
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_STATE_HOME: path.join(home, '.local/state'), TMPDIR: dir, PATH: `${bin}:${process.env.PATH}` },
  })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    const answers = []
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answers.shift() ?? '') : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['report.txt'])

    // finishing upload refreshes the file view by itself
    answers.push(small)
    await page.locator('#menu_upload').click()
    await waitForToast(page, '已加入上传队列')
    await waitForRows(page, ['report.txt', 'small.txt'], 'the uploaded file listed without any click')
    assert.equal(await objectText(emu, BUCKET, 'small.txt'), 'a small upload\n')

    await tick(page, 'report.txt')
    await page.locator('#menu_download').click()
    await waitForToast(page, '已加入下载队列')

    // a slow upload to pause, resume and cancel
    await emu.control('POST', 'faults', { host: 'up-z0.kodo.localhost', path: '*', kind: 'delay', delayMs: 3000, count: 1000 })
    answers.push(big)
    await page.locator('#menu_upload').click()
    await page.locator('#view-transfers').click()
    await page.locator('#transfer-list').waitFor()
    await waitForStatus(page, 'big.bin', 'running')
    const bigCard = card(page, 'big.bin')
    assert.equal(await bigCard.locator('.task-label').textContent(), '传输中')
    assert.deepEqual(await buttons(bigCard), ['pause', 'cancel'])
    await shot(page, 'transfers')
    await bigCard.locator('.task-pause').click()
    await waitForStatus(page, 'big.bin', 'paused')
    assert.equal(await bigCard.locator('.task-label').textContent(), '已暂停')
    assert.deepEqual(await buttons(bigCard), ['resume', 'cancel'])
    await bigCard.locator('.task-resume').click()
    await waitForStatus(page, 'big.bin', 'running')
    await bigCard.locator('.task-cancel').click()
    await waitForStatus(page, 'big.bin', 'canceled')
    assert.equal(await bigCard.locator('.task-label').textContent(), '已取消')
    assert.deepEqual(await buttons(bigCard), ['clear'])
    await emu.control('DELETE', 'faults')

    // a path that is not there is refused before it is queued, with the reason
    answers.push(path.join(dir, 'missing.txt'))
    await page.locator('#view-files').click()
    await page.locator('#menu_upload').click()
    await waitForToast(page, `未能上传 ${path.join(dir, 'missing.txt')}: 不存在`)
    // a download whose object is gone ends in error and survives clearing
    await bridgeCall(stack.url, 'Download', BUCKET, ['missing.txt'])
    await page.locator('#view-transfers').click()
    await waitForStatus(page, 'missing.txt', 'error')
    const failed = card(page, 'missing.txt')
    assert.match(await failed.locator('.task-label').textContent(), /^错误: .+/)
    assert.deepEqual(await buttons(failed), ['resume', 'cancel'])

    const download = path.join(home, 'Downloads', 'report.txt')
    await waitForStatus(page, 'report.txt', 'done')
    assert.equal(readFileSync(download, 'utf8'), 'download me')
    const done = card(page, 'report.txt')
    assert.deepEqual(await buttons(done), ['clear', 'open'])
    assert.deepEqual(await buttons(card(page, 'small.txt')), ['clear'])
    assert.equal(await card(page, 'small.txt').locator('.task-label').textContent(), '完成')
    await done.locator('.task-open').click()
    // the stand-in creates the file before it writes the folder into it
    await waitFor('the file explorer', () => existsSync(opened) && readFileSync(opened, 'utf8').trim() !== '')
    assert.equal(readFileSync(opened, 'utf8').trim(), path.join(home, 'Downloads'))

    await page.locator('#clear-finished').click()
    await waitFor('only the failed task left', async () => (await page.locator('.task-card').count()) === 1 && (await failed.count()) === 1)
    await failed.locator('.task-cancel').click()
    await waitForStatus(page, 'missing.txt', 'canceled')
    await failed.locator('.task-clear').click()
    await page.locator('#transfer-list .empty', { hasText: '暂无传输任务' }).waitFor()
    assert.deepEqual(await objectKeys(emu, BUCKET), ['report.txt', 'small.txt'], 'the cancelled upload left nothing')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
