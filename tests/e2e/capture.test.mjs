// Capture journey under the virtual display: crop, brush, mosaic and a
// two-line text on a capture of the screen, uploaded as a PNG of the crop's
// size; a 1-pixel crop is refused and keeps the overlay.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, objectKeys, openPage, pngPixels, shot, signIn, startStack, waitForRows } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'shots-bucket'
const account = { ak: 'capture-ak', sk: 'capture-sk', buckets: [{ name: BUCKET, objects: { 'shots/old.txt': 'o' } }] }
// the test display is 1280 × 800 and one page unit is one captured pixel
const SCREEN = { width: 1280, height: 800 }
const CROP = { x: 500, y: 300, w: 300, h: 200 }

async function drag(page, from, to, steps = 10) {
  await page.mouse.move(from[0], from[1])
  await page.mouse.down()
  await page.mouse.move(to[0], to[1], { steps })
  await page.mouse.up()
}

async function openOverlay(page) {
  await page.locator('#menu_screen').click()
  await page.locator('#screen-capture').waitFor()
  // the capture is drawn once its PNG has been decoded
  await waitFor('the capture on the background surface', () =>
    page.evaluate(() => {
      const c = document.querySelector('#screen-capture canvas.bg')
      return c.width === 1280 && c.getContext('2d').getImageData(5, 5, 1, 1).data[3] === 255
    }),
  )
}

test('capture: crop, brush, mosaic, two-line text, upload of the crop; a 1-pixel crop is refused', { skip: !process.env.DISPLAY && 'no display' }, async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url, { viewport: SCREEN })
    const alerts = []
    page.on('dialog', (d) => {
      alerts.push(d.message())
      void d.accept()
    })
    await signIn(page, account.ak, account.sk)
    await page.locator('.dir-row[data-key="shots/"]').click()
    await waitForRows(page, ['shots/old.txt'])

    await openOverlay(page)
    await drag(page, [CROP.x, CROP.y], [CROP.x + CROP.w, CROP.y + CROP.h])
    const frame = await page.locator('#screen-capture .selection').evaluate((e) => [e.style.left, e.style.top, e.style.width, e.style.height])
    assert.deepEqual(frame, ['500px', '300px', '300px', '200px'])

    await page.locator('[data-tool="brush"]').click()
    await drag(page, [520, 350], [780, 350], 20) // red by default
    await page.locator('[data-tool="mosaic"]').click()
    await drag(page, [650, 320], [650, 380], 30) // across the red line
    await page.locator('[data-colour="blue"]').click()
    await page.locator('[data-tool="text"]').click()
    await page.mouse.click(590, 380) // the text goes where the capture is clicked
    await page.locator('.text-dialog textarea').fill('line one\nline two')
    await page.locator('.text-dialog .confirm').click()
    await page.locator('#screen-capture .stamp').waitFor()
    await shot(page, 'capture-overlay')

    const before = await objectKeys(emu, BUCKET)
    await page.locator('#screen-capture .panel .confirm').click()
    await page.locator('#screen-capture').waitFor({ state: 'detached' })
    const added = await waitFor('the uploaded capture', async () => {
      const keys = (await objectKeys(emu, BUCKET)).filter((k) => !before.includes(k))
      return keys.length === 1 && keys[0]
    })
    assert.match(added, /^shots\/\d{17,}\.png$/)
    await page.locator('#footer', { hasText: `上传成功: ${added}` }).waitFor()
    await waitForRows(page, [added, 'shots/old.txt'].sort(), 'the folder refreshed')

    const file = path.join(tempDir(), 'capture.png')
    writeFileSync(file, await emu.control('GET', `objects?${new URLSearchParams({ bucket: BUCKET, key: added })}`))
    const image = pngPixels(file)
    assert.deepEqual([image.w, image.h], [CROP.w, CROP.h])
    const at = (x, y) => image.at(x - CROP.x, y - CROP.y)
    const isRed = ([r, g, b]) => r > 200 && g < 60 && b < 60
    const isBlue = ([r, g, b]) => b > 150 && r < 100 && g < 100
    assert.ok(isRed(at(560, 350)), `brush stroke at 560,350 is ${at(560, 350)}`)
    assert.ok(!isRed(at(650, 350)), 'the mosaic covers the stroke with colours of the capture')
    // the stamp sits where the capture was clicked; its lines are 28.8 px apart
    const bluePixels = (y0, y1) => {
      let n = 0
      for (let y = y0; y < y1; y++) for (let x = 590; x < 740; x++) if (isBlue(at(x, y))) n++
      return n
    }
    assert.ok(bluePixels(380, 406) > 20, 'first text line drawn')
    assert.ok(bluePixels(408, 434) > 20, 'second text line drawn below it')

    // a 1-pixel crop: alert, overlay kept, nothing uploaded
    await openOverlay(page)
    await drag(page, [300, 300], [301, 301], 1)
    await page.locator('#screen-capture .panel .confirm').click()
    await waitFor('the alert', () => alerts.length === 1)
    assert.deepEqual(alerts, ['请先选择区域'])
    assert.equal(await page.locator('#screen-capture').count(), 1)
    await page.locator('#screen-capture .panel .cancel').click()
    await page.locator('#screen-capture').waitFor({ state: 'detached' })
    assert.equal((await objectKeys(emu, BUCKET)).length, before.length + 1)
  } finally {
    await browser.close()
    await stack.stop()
  }
})
