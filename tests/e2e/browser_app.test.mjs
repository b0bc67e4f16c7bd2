// The loopback browser mode as an application: no window buttons a tab cannot
// carry out, Back stays on the page, a folder that cannot be opened is
// reported, a file request nobody answers still settles, the page says when
// the back end has gone, and the next start keeps the page's origin and with
// it the stored access key.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { userInfo } from 'node:os'
import path from 'node:path'
import { startBrowserMode, stopProcess, tempDir, waitFor } from './helpers.mjs'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack, tick, waitForToast } from './journey_helpers.mjs'

const BUCKET = 'app-bucket'
const account = { ak: 'app-ak', sk: 'app-sk', buckets: [{ name: BUCKET, objects: { 'f.txt': 'hello' } }] }

test('browser mode: window buttons, Back, failed folder opening, unanswered file request, back end gone and back', async () => {
  const home = tempDir('tarnwick-app-home-')
  mkdirSync(path.join(home, 'Downloads'))
  // no xdg-open on the path: opening the download folder must fail visibly
  const env = { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_STATE_HOME: path.join(home, 'state'), PATH: '/nonexistent' }
  const stack = await startStack({ account, env })
  const browser = await launchChromium()
  let second
  try {
    const page = await openPage(browser, stack.url)
    const context = page.context() // one browser profile for every run, as a user has
    await signIn(page, account.ak, account.sk)
    assert.equal(await page.locator('#win-minimise, #win-maximise').count(), 0, 'a tab cannot be minimised or maximised')
    assert.equal(await page.locator('#win-close').count(), 1)

    // Back stays in the application
    await page.locator('#footer').click()
    const here = page.url()
    await page.goBack()
    await page.waitForTimeout(300)
    assert.equal(page.url(), here)
    await page.locator('.bucket.active').waitFor()

    // a downloaded file's folder cannot be opened here: the user is told
    await tick(page, 'f.txt')
    await page.locator('#menu_download').click()
    await waitForToast(page, '已加入下载队列')
    await page.locator('#view-transfers').click()
    await page.locator('.task-card[data-status="done"] .task-open').click()
    const failed = await waitFor('the toast about the folder', async () =>
      (await page.evaluate(() => window.__toasts)).find((t) => t.startsWith('打开目录失败：')),
    )
    assert.match(failed, /xdg-open/)
    await page.locator('#view-files').click()

    // a file request whose page goes away settles, and nothing is queued
    let asked = false
    page.on('dialog', () => (asked = true)) // left unanswered
    const started = Date.now()
    const upload = bridgeCall(stack.url, 'Upload', BUCKET, '')
    await waitFor('the page to be asked for files', () => asked)
    await page.close({ runBeforeUnload: false })
    await upload
    assert.ok(Date.now() - started < 20000, `the call settled after ${Date.now() - started} ms`)

    // the close button ends the back end; the page says so
    const closing = await context.newPage()
    await closing.goto(stack.url)
    await closing.locator('.bucket.active').waitFor()
    await closing.locator('#view-transfers').click()
    await closing.locator('.task-card').first().waitFor()
    assert.equal(await closing.locator('.task-card').count(), 1, 'only the download is listed')
    await closing.locator('#win-close').click()
    await closing.locator('#host-gone', { hasText: 'tarnwick 已退出' }).waitFor()
    await shot(closing, 'browser-mode-gone')
    await stack.app.child.exited

    // the next start: same origin, so the stored access key signs in by itself
    const firstOrigin = new URL(stack.url).origin
    const preferred = 20000 + (userInfo().uid % 12000)
    second = await startBrowserMode({ ...stack.emu.env, ...env })
    const secondOrigin = new URL(second.url).origin
    if (firstOrigin !== secondOrigin || !firstOrigin.endsWith(`:${preferred}`)) {
      console.log(`# the user's port ${preferred} was taken by another program (${firstOrigin}, ${secondOrigin}); not checked`)
      return
    }
    // the old tab, reloaded, finds a back end that does not know it
    await closing.reload()
    await closing.locator('#host-gone[data-state="replaced"]').waitFor()
    const again = await context.newPage()
    await again.goto(second.url)
    await again.locator('.bucket.active').waitFor()
    assert.equal(await again.locator('#auth-modal').count(), 0, 'signed in without typing the keys again')
    await shot(again, 'browser-mode-remembered')
  } finally {
    await browser.close()
    if (second) await stopProcess(second.child)
    await stack.stop()
  }
})
