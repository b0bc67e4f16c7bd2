// First run as a new user meets it, on a machine without a colour emoji font
// and without a reachable keyring: the sign-in hint, Enter to connect, the
// notice that the secret key was not saved, the page's own icons (lock and
// globe told apart), Esc on dialogs, and signing out.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { artifacts, tempDir } from './helpers.mjs'
import { launchChromium, openPage, pngPixels, startStack, waitForRows } from './journey_helpers.mjs'

const account = {
  ak: 'first-run-ak',
  sk: 'first-run-sk',
  buckets: [
    { name: 'open-bucket', objects: { 'docs/a.txt': 'a', 'b.png': 'b', 'c.zip': 'c', 'd.deb': 'd', 'e.txt': 'e' } },
    { name: 'closed-bucket', private: 1 },
  ],
}

// The system's fonts with every emoji font left out, as on a machine without one.
function fontsWithoutEmoji() {
  const dir = tempDir('tarnwick-fonts-')
  const file = path.join(dir, 'fonts.conf')
  writeFileSync(
    file,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>*Emoji*</glob><glob>*emoji*</glob><glob>*Symbola*</glob></rejectfont></selectfont>
</fontconfig>`,
  )
  const withEmoji = execFileSync('fc-list', [':charset=1f512', 'family'], { env: { ...process.env, FONTCONFIG_FILE: file } })
    .toString()
    .trim()
  assert.equal(withEmoji, '', 'no font that draws the lock emoji is left')
  return { FONTCONFIG_FILE: file }
}

// Share of pixels of a picture that are neither white nor near the ground.
function colourShare(file) {
  const img = pngPixels(file)
  let coloured = 0
  for (let y = 0; y < img.h; y++)
    for (let x = 0; x < img.w; x++) {
      const [r, g, b] = img.at(x, y)
      if (Math.max(r, g, b) - Math.min(r, g, b) > 60) coloured++
    }
  return coloured / (img.w * img.h)
}

test('first run: no keyring, no emoji font; hint, Enter, key-not-saved notice, icons, Esc, sign-out', async () => {
  // a session bus that is not there: the keyring cannot be reached
  const stack = await startStack({ account, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } })
  const browser = await launchChromium({ env: { ...process.env, ...fontsWithoutEmoji() } })
  try {
    const page = await openPage(browser, stack.url)
    const questions = []
    page.on('dialog', (d) => {
      questions.push(d.message())
      void d.accept()
    })

    const hint = page.locator('#auth-modal .auth-msg', { hasText: '需要提供访问秘钥' })
    await hint.waitFor()
    assert.notEqual(await hint.evaluate((e) => getComputedStyle(e).color), 'rgb(220, 54, 46)', 'a hint, not an error')
    const inputs = page.locator('#auth-modal input')
    assert.deepEqual(await inputs.evaluateAll((i) => i.map((e) => e.type)), ['text', 'password'])
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Access Key')

    await page.keyboard.type(account.ak)
    await inputs.nth(1).fill(account.sk)
    await page.keyboard.press('Enter')
    await page.locator('#auth-modal').waitFor({ state: 'detached' })

    const notice = page.locator('#key-notice')
    await notice.waitFor()
    assert.match(await notice.locator('.notice-text').textContent(), /下次启动需要重新输入/)
    assert.notEqual((await notice.locator('.notice-reason').textContent()).trim(), '', 'the reason follows in small text')
    await page.screenshot({ path: path.join(artifacts, 'e2e-first-run-key-notice.png') })
    await page.keyboard.press('Escape')
    await notice.waitFor({ state: 'detached' })

    await waitForRows(page, ['docs/', 'b.png', 'c.zip', 'd.deb', 'e.txt'])
    await page.mouse.move(600, 700) // no row under the pointer for the pictures
    await page.waitForTimeout(400) // rows have faded in
    const icons = await page.locator('.dir-row, .file-row, .bucket').evaluateAll((els) =>
      els.map((e) => {
        const svg = e.querySelector('svg.kind-icon')
        const box = svg?.getBoundingClientRect()
        return [e.dataset.key ?? e.dataset.bucket, svg?.dataset.icon, Math.round(box?.width ?? 0)]
      }),
    )
    assert.deepEqual(
      icons.map(([name, icon]) => [name, icon]),
      [
        ['open-bucket', 'globe'],
        ['closed-bucket', 'lock'],
        ['docs/', 'folder'],
        ['b.png', 'picture'],
        ['c.zip', 'package'],
        ['d.deb', 'gear'],
        ['e.txt', 'page'],
      ],
    )
    assert.ok(icons.every(([, , w]) => w >= 14), `every icon is drawn at text size: ${JSON.stringify(icons)}`)

    const sidebar = path.join(artifacts, 'e2e-no-emoji-sidebar.png')
    const rows = path.join(artifacts, 'e2e-no-emoji-rows.png')
    await page.locator('#sidebar').screenshot({ path: sidebar })
    await page.locator('.file-list').screenshot({ path: rows })
    const globe = path.join(artifacts, 'e2e-no-emoji-globe.png')
    const lock = path.join(artifacts, 'e2e-no-emoji-lock.png')
    await page.locator('.bucket[data-bucket="open-bucket"] svg').screenshot({ path: globe })
    await page.locator('.bucket[data-bucket="closed-bucket"] svg').screenshot({ path: lock })
    assert.ok(colourShare(globe) > 0.2 && colourShare(lock) > 0.2, 'both bucket icons are drawn in colour')
    const g = pngPixels(globe)
    const l = pngPixels(lock)
    const centre = (img) => img.at(Math.floor(img.w / 2), Math.floor(img.h / 2 - 1))
    assert.notDeepEqual(centre(g), centre(l), 'public and private buckets look different')

    // Esc closes a dialog that has a cancel
    await page.locator('#menu_mkdir').click()
    await page.locator('.name-modal').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('.name-modal').waitFor({ state: 'detached' })

    // signing out asks first, removes the stored keys and shows an empty dialog
    page.calls.length = 0
    await page.locator('#sign-out').click()
    await page.locator('#auth-modal').waitFor()
    assert.equal(questions.length, 1)
    assert.match(questions[0], /删除/)
    assert.deepEqual(page.calls.map((c) => c.op), ['ActiveTransfers', 'ClearSecretKey'])
    assert.deepEqual(await inputs.evaluateAll((i) => i.map((e) => e.value)), ['', ''])
    assert.equal(await page.evaluate(() => localStorage.getItem('qiniu-ak')), null)
    assert.equal(await page.locator('.bucket').count(), 0)
    await page.screenshot({ path: path.join(artifacts, 'e2e-first-run-signed-out.png') })
  } finally {
    await browser.close()
    await stack.stop()
  }
})
