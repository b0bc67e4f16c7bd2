// Queue settings and restarts: the number of transfers at once, the download folder and
// "continue at start" chosen in the panel; the queue back after SIGKILL (paused) and after a
// normal quit (running again once signed in), with the bytes whole in the chosen folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { bridgeCall, launchChromium, openPage, seedAccount, shot, signIn, waitForToast } from './journey_helpers.mjs'
import { startBrowserMode, startEmulator, stopProcess, tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'restart-bucket'
const NAMES = ['r1.bin', 'r2.bin', 'r3.bin']
const bodies = Object.fromEntries(NAMES.map((n) => [n, randomBytes(3 << 20)]))
const account = { ak: 'restart-ak', sk: 'restart-sk', buckets: [{ name: BUCKET, objects: bodies }] }

// In any order: the whole-queue buttons send their calls at once, and they may arrive in any order.
const statuses = (page) => page.locator('.task-card').evaluateAll((cards) => cards.map((c) => c.dataset.status).sort())

async function waitForStatuses(page, want, what) {
  let last = []
  await waitFor(what, async () => JSON.stringify((last = await statuses(page))) === JSON.stringify([...want].sort()), 20000).catch((e) => {
    throw new Error(`${e.message}; last ${last.join(',')}`)
  })
}

async function openTransfers(browser, url) {
  const page = await openPage(browser, url)
  await signIn(page, account.ak, account.sk)
  await page.locator('#view-transfers').click()
  await page.locator('#transfer-settings').waitFor()
  return page
}

test('queue settings are kept and the queue comes back after SIGKILL and after a normal quit', async () => {
  const dir = tempDir()
  const home = path.join(dir, 'home')
  const bin = path.join(dir, 'bin')
  const chosen = path.join(dir, 'chosen downloads')
  mkdirSync(home, { recursive: true })
  mkdirSync(bin)
  const opened = path.join(dir, 'opened.txt')
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> '${opened}'\n`)
  chmodSync(path.join(bin, 'xdg-open'), 0o755)

  const emu = await startEmulator()
  await seedAccount(emu, account)
  const env = {
    ...emu.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    TMPDIR: dir,
    PATH: `${bin}:${process.env.PATH}`,
  }
  let app = await startBrowserMode(env)
  const browser = await launchChromium()
  try {
    let page = await openTransfers(browser, app.url)
    assert.equal(await page.locator('#setting-concurrency').inputValue(), '3')
    assert.equal(await page.locator('#setting-download-folder').inputValue(), path.join(home, 'Downloads'))
    assert.equal(await page.locator('#setting-continue').isChecked(), false)

    await page.locator('#setting-concurrency').selectOption('2')
    await waitForToast(page, '设置已保存')
    await page.locator('#setting-download-folder').fill('relative/dl')
    await page.locator('#setting-download-folder').press('Enter')
    await waitForToast(page, '下载目录须为绝对路径: relative/dl')
    assert.equal(await page.locator('#setting-download-folder').inputValue(), path.join(home, 'Downloads'), 'a refused folder is undone')
    await page.locator('#setting-download-folder').fill(chosen)
    await page.locator('#setting-download-folder').press('Enter')
    await waitForToast(page, '设置已保存')
    assert.ok(existsSync(chosen), 'the chosen folder is made')
    await page.locator('#open-download-folder').click()
    await waitFor('the folder opened', () => existsSync(opened) && readFileSync(opened, 'utf8').includes(chosen))

    // Downloads that cannot finish yet: two run (the chosen number), one waits.
    await emu.control('POST', 'faults', { host: `${BUCKET}.z0.kodo.localhost`, path: '*', kind: 'delay', delayMs: 600000, count: 1000 })
    await bridgeCall(app.url, 'Download', BUCKET, NAMES)
    await waitForStatuses(page, ['running', 'running', 'waiting'], 'two running and one waiting')
    await shot(page, 'queue-settings')

    app.child.kill('SIGKILL')
    await app.child.exited
    app = await startBrowserMode(env)
    page = await openTransfers(browser, app.url)
    await waitForStatuses(page, ['paused', 'paused', 'paused'], 'the queue back, paused, after SIGKILL')
    assert.equal(await page.locator('#setting-concurrency').inputValue(), '2')
    assert.equal(await page.locator('#setting-download-folder').inputValue(), chosen)
    assert.deepEqual(await page.locator('.task-path').allTextContents(), NAMES)
    await shot(page, 'queue-restored')

    // Continue at start, then a normal quit: the queue runs again once signed in.
    await page.locator('#setting-continue').check()
    await waitForToast(page, '设置已保存')
    await page.locator('#queue-resumeAll').click()
    await waitForStatuses(page, ['running', 'running', 'waiting'], 'resumed, two at once')
    await stopProcess(app.child)
    await emu.control('DELETE', 'faults')
    app = await startBrowserMode(env)
    page = await openTransfers(browser, app.url)
    assert.equal(await page.locator('#setting-continue').isChecked(), true)
    await waitForStatuses(page, ['done', 'done', 'done'], 'all done after the normal quit')
    for (const name of NAMES) assert.ok(readFileSync(path.join(chosen, name)).equals(bodies[name]), name)
    await shot(page, 'queue-continued')
  } finally {
    await browser.close()
    await stopProcess(app.child)
    await stopProcess(emu.child)
  }
})

test('a damaged queue file is set aside with a message and the program starts', async () => {
  const dir = tempDir()
  const state = path.join(dir, 'state')
  mkdirSync(path.join(state, 'tarnwick'), { recursive: true, mode: 0o700 })
  writeFileSync(path.join(state, 'tarnwick/transfer_queue.json'), '{"version":1,"tasks":[{"id"')
  const emu = await startEmulator()
  await seedAccount(emu, account)
  const app = await startBrowserMode({ ...emu.env, HOME: dir, XDG_STATE_HOME: state, TMPDIR: dir })
  const browser = await launchChromium()
  try {
    const page = await openTransfers(browser, app.url)
    await waitFor('the notice', async () =>
      (await page.evaluate(() => window.__toasts)).some((t) => t.startsWith('传输队列文件已损坏，已另存为 ')))
    assert.equal(await page.locator('.task-card').count(), 0)
    await shot(page, 'queue-damaged')
  } finally {
    await browser.close()
    await stopProcess(app.child)
    await stopProcess(emu.child)
  }
})
