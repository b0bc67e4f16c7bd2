// Moving folders between the two regions of the demo data: the service cannot move across
// regions, so each object is fetched into the other region and its source deleted after; the
// footer shows the progress and the outcome, the toast the count.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, openPage, shot, signIn, startStack, tick, waitForRows, waitForToast } from './journey_helpers.mjs'

async function objects(emu, bucket) {
  return new Map((await emu.control('GET', `objects?bucket=${bucket}`)).map((o) => [o.key, o.hash]))
}

test('move folders from the public bucket (z0) to the private one (z1) of the demo', async () => {
  const stack = await startStack({ emulatorArgs: ['--seed', 'demo'] })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const [{ ak, sk }] = emu.ready.accounts
    const before = await objects(emu, 'demo-public')
    const page = await openPage(browser, stack.url)
    await signIn(page, ak, sk)
    await page.locator('.dir-row[data-key="many/"]').waitFor()
    // every text the footer shows, as it changes
    await page.evaluate(() => {
      window.__footer = []
      const footer = document.getElementById('footer')
      new MutationObserver(() => window.__footer.push(footer.textContent.trim())).observe(footer, {
        subtree: true,
        childList: true,
        characterData: true,
      })
    })
    await tick(page, 'many/')
    await tick(page, 'docs/')
    await page.locator('#menu_move').click()
    await page.locator('.bucket[data-bucket="demo-private"]').click()
    await waitForRows(page, ['config/', 'empty-folder/', 'images/', 'notes/', 'reports/'])
    await page.locator('#menu_move_this').click()
    // 1 502 objects, each copied across regions: slow on a loaded machine
    await waitForToast(page, '成功移动数量:1502', 90000)
    await waitForRows(page, ['config/', 'docs/', 'empty-folder/', 'images/', 'many/', 'notes/', 'reports/'])
    await page.waitForTimeout(400) // rows have faded in
    await shot(page, 'move-regions-done')

    const footer = await page.evaluate(() => window.__footer)
    assert.ok(footer.some((t) => /^跨区域移动中，已处理 \d+ 个$/.test(t)), `progress in the footer: ${JSON.stringify(footer)}`)
    assert.equal(footer.at(-1), '成功移动数量:1502')
    assert.equal(await page.locator('#footer').textContent(), '成功移动数量:1502')

    const moved = [...before].filter(([k]) => k.startsWith('many/') || k.startsWith('docs/'))
    assert.equal(moved.length, 1502)
    const pub = await objects(emu, 'demo-public')
    const priv = await objects(emu, 'demo-private')
    for (const [key, hash] of moved) {
      assert.equal(pub.has(key), false, `${key} left in the source`)
      assert.equal(priv.get(key), hash, `${key} in the destination with its hash`)
    }

    // the opened folder of the destination lists what arrived
    await page.locator('.dir-row[data-key="docs/"]').click()
    await waitForRows(page, ['docs/guide/'])
    await page.waitForTimeout(400)
    await shot(page, 'move-regions-folder')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
