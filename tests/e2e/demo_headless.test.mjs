// The demo command on a machine with no display and no session bus: the run
// script switches to the browser mode by itself, the sign-in dialog comes up
// without waiting for a keyring, and the printed keys reach the file view even
// though the secret key cannot be stored; the user is told so once.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { binary, root, startProcess, tempDir, waitFor } from './helpers.mjs'
import { launchChromium, openPage, shot, signIn } from './journey_helpers.mjs'

test('demo without display and session bus: printed keys reach the file view', async () => {
  const env = { ...process.env, XDG_STATE_HOME: tempDir('tarnwick-demo-state-') }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_SESSION_TYPE']) delete env[name]
  env.TARNWICK_BINARY = path.resolve(process.env.TARNWICK_BINARY ?? binary)
  const script = startProcess(path.join(root, 'scripts/run.sh'), ['--no-open'], { env, detached: true })
  let browser
  try {
    const launch = await waitFor('the launch-file line', () => /in a browser to use it: (\S+)/.exec(script.output)?.[1], 60000)
    assert.match(script.output, /No display: starting the loopback browser mode/)
    const ak = /Access Key: (\S+)/.exec(script.output)[1]
    const sk = /Secret Key: (\S+)/.exec(script.output)[1]
    const url = /url=([^"]+)"/.exec(readFileSync(launch, 'utf8'))[1]

    browser = await launchChromium()
    const started = Date.now()
    const page = await openPage(browser, url)
    await page.locator('#auth-modal .auth-msg', { hasText: '需要提供访问秘钥' }).waitFor()
    const dialogAfter = Date.now() - started
    await signIn(page, ak, sk)
    const notice = page.locator('#key-notice')
    await notice.waitFor()
    await shot(page, 'demo-headless-notice')
    await notice.locator('button', { hasText: '知道了' }).click()
    await page.locator('.file-row[data-key="README.md"]').waitFor()
    assert.deepEqual(
      await page.locator('.bucket').evaluateAll((b) => b.map((e) => e.dataset.bucket)),
      ['demo-public', 'demo-private'],
    )
    await shot(page, 'demo-headless')
    assert.ok(dialogAfter < 5000, `the sign-in dialog came up ${dialogAfter} ms after the page opened`)
  } finally {
    await browser?.close()
    process.kill(-script.pid, 'SIGTERM')
    await script.exited
  }
})
