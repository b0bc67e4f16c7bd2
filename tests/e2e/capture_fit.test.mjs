// Capture on a screen larger than the window: shown scaled to fit so that every
// edge can be selected, uploaded with the screen's real pixels, text placed
// where clicked. Without any display the button says no screen can be captured.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, objectKeys, openPage, pngPixels, shot, signIn, startStack } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'fit-bucket'
const account = { ak: 'fit-ak', sk: 'fit-sk', buckets: [{ name: BUCKET, objects: { 'keep.txt': 'k' } }] }
// the test display is 1280 × 800; the window is 1024 × 768, so the capture shows at 0.8
const WINDOW = { width: 1024, height: 768 }

test('capture larger than the window: scaled to fit, every edge selectable, real pixels uploaded, text where clicked', { skip: !process.env.DISPLAY && 'no display' }, async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url, { viewport: WINDOW })
    await signIn(page, account.ak, account.sk)
    await page.locator('#menu_screen').click()
    await page.locator('#screen-capture').waitFor()
    await waitFor('the capture drawn', () =>
      page.evaluate(() => {
        const c = document.querySelector('#screen-capture canvas.bg')
        return c.width === 1280 && c.getContext('2d').getImageData(5, 5, 1, 1).data[3] === 255
      }),
    )
    const shown = await page.locator('#screen-capture canvas.bg').evaluate((c) => {
      const r = c.getBoundingClientRect()
      return [c.width, c.height, r.width, r.height]
    })
    assert.deepEqual(shown, [1280, 800, 1024, 640], 'real pixels on a surface drawn at 0.8')

    // from the very corner to the far corner: the whole screen
    await page.mouse.move(0, 0)
    await page.mouse.down()
    await page.mouse.move(1023, 639, { steps: 10 }) // the last pixel of the view
    await page.mouse.up()
    const frame = await page.locator('#screen-capture .selection').evaluate((e) => [e.style.width, e.style.height])
    assert.deepEqual(frame, ['1024px', '640px'])

    await page.locator('[data-colour="blue"]').click()
    await page.locator('[data-tool="text"]').click()
    await page.mouse.click(400, 300)
    await page.locator('.text-dialog textarea').fill('here')
    await page.locator('.text-dialog .confirm').click()
    const stamp = await page.locator('#screen-capture .stamp').evaluate((e) => [e.style.left, e.style.top])
    assert.deepEqual(stamp, ['400px', '300px'], 'the text sits where the capture was clicked')
    await shot(page, 'capture-fit')
    // Esc closes the innermost dialog only: the text dialog, and the overlay stays
    await page.mouse.click(700, 500)
    await page.locator('.text-dialog').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('.text-dialog').waitFor({ state: 'detached' })
    assert.equal(await page.locator('#screen-capture').count(), 1)

    const before = await objectKeys(stack.emu, BUCKET)
    await page.locator('#screen-capture .panel .confirm').click()
    await page.locator('#screen-capture').waitFor({ state: 'detached' })
    const added = await waitFor('the upload', async () => (await objectKeys(stack.emu, BUCKET)).find((k) => !before.includes(k)))
    const file = path.join(tempDir(), 'fit.png')
    writeFileSync(file, await stack.emu.control('GET', `objects?${new URLSearchParams({ bucket: BUCKET, key: added })}`))
    const image = pngPixels(file)
    assert.deepEqual([image.w, image.h], [1280, 800], 'the screen in its real pixels')
    // the text starts at capture pixel (500, 375): 400 / 0.8, 300 / 0.8
    let blue = 0
    for (let y = 375; y < 405; y++) for (let x = 500; x < 560; x++) {
      const [r, g, b] = image.at(x, y)
      if (b > 150 && r < 100 && g < 100) blue++
    }
    assert.ok(blue > 20, `the text is drawn at the place clicked (${blue} blue pixels)`)

    // the overlay itself has a cancel, so Esc closes it without uploading
    await page.locator('#menu_screen').click()
    await page.locator('#screen-capture .panel').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('#screen-capture').waitFor({ state: 'detached' })
    assert.equal((await objectKeys(stack.emu, BUCKET)).length, before.length + 1)
  } finally {
    await browser.close()
    await stack.stop()
  }
})

test('capture without any display: the footer says that no screen can be captured here', async () => {
  const stack = await startStack({ account, env: { DISPLAY: '', WAYLAND_DISPLAY: '', XDG_SESSION_TYPE: 'tty' } })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await page.locator('#menu_screen').click()
    await page.locator('#footer', { hasText: '这里没有可以截取的屏幕' }).waitFor()
    await page.locator('#screen-capture').waitFor({ state: 'detached' })
    await shot(page, 'capture-no-display')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
