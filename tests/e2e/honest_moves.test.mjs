// A folder move cut short by the service shows what was not done, in the colour of a failure,
// and the view shows what is left; a destination that appears after the check is asked about
// again instead of being replaced.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectKeys, objectText, openPage, putObject, shot, signIn, startStack, tick, waitForRows } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const account = {
  ak: 'honest-ak',
  sk: 'honest-sk',
  buckets: [
    {
      name: 'near',
      objects: { 'photos/1.jpg': '1', 'photos/2.jpg': '2', 'photos/3.jpg': '3', 'photos/4.jpg': '4', 'photos/5.jpg': '5', 'notes.txt': 'mine' },
    },
    { name: 'far', region: 'z1', objects: { 'inbox/keep.txt': 'K' } },
  ],
}

async function toastOf(page) {
  const toast = page.locator('#copy-toast')
  await toast.waitFor({ state: 'visible' })
  return { text: (await toast.textContent()).trim(), tone: await toast.getAttribute('class') }
}

test('a folder move whose listing fails half-way says what was left undone', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['photos/', 'notes.txt'])
    await tick(page, 'photos/')
    await page.locator('#menu_move').click()
    await page.locator('.bucket[data-bucket="far"]').click()
    await waitForRows(page, ['inbox/'])

    // the source's listing gives two keys, then fails for longer than its retries last
    await emu.control('POST', 'faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'shortPage', size: 2, count: 1 })
    await emu.control('POST', 'faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'status', status: 503, count: 1000 })
    await page.locator('#menu_move_this').click()
    await waitFor('the move to end', async () => (await page.locator('#copy-toast').isVisible()) && !(await page.locator('#copy-toast').textContent()).includes('中'), 60000)
    const { text, tone } = await toastOf(page)
    assert.match(text, /^成功移动数量:2，未完成：.*503.*其余未处理$/)
    assert.match(tone, /error/)
    await waitForRows(page, ['inbox/', 'photos/'])
    await shot(page, 'honest-move-cut')
    await emu.control('DELETE', 'faults')

    // nothing lost: two keys moved with their content, three still at the source
    assert.deepEqual(await objectKeys(emu, 'far'), ['inbox/keep.txt', 'photos/1.jpg', 'photos/2.jpg'])
    assert.deepEqual(await objectKeys(emu, 'near'), ['notes.txt', 'photos/3.jpg', 'photos/4.jpg', 'photos/5.jpg'])
    assert.equal(await objectText(emu, 'far', 'photos/2.jpg'), '2')
  } finally {
    await browser.close()
    await stack.stop()
  }
})

test('a destination created after the check is asked about, and replaced only when chosen', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['photos/', 'notes.txt'])
    await tick(page, 'notes.txt')
    await page.locator('#menu_move').click()
    await page.locator('.dir-row[data-key="photos/"]').click()
    await waitForRows(page, ['photos/1.jpg', 'photos/2.jpg', 'photos/3.jpg', 'photos/4.jpg', 'photos/5.jpg'])

    // the move waits at the service while someone else saves photos/notes.txt (the first batch
    // is the check that finds the name free)
    await emu.control('POST', 'faults', { host: 'rs-z0.kodo.localhost', path: '/batch', kind: 'delay', delayMs: 2000, after: 1, count: 1 })
    await page.locator('#menu_move_this').click()
    await waitFor('the move to be sent', async () => page.calls.some((c) => c.op === 'TransferPairs'))
    await putObject(emu, 'near', 'photos/notes.txt', 'theirs', 'text/plain')
    const modal = page.locator('#conflict-modal')
    await modal.waitFor({ timeout: 15000 }).catch(async (e) => {
      const log = (await emu.control('GET', 'log')).filter((l) => !l.host.startsWith('uc')).map((l) => `${l.method} ${l.path} ${l.query} ${l.status} ${l.fault ?? ''} ${l.bodyLength}`)
      throw new Error(`${e.message}; toasts ${JSON.stringify(await page.evaluate(() => window.__toasts))}; rs log ${JSON.stringify(log)}; calls ${JSON.stringify(page.calls.map((c) => [c.op, c.args]).filter((c) => c[0] !== "ListPage"))}`)
    })
    assert.match(await modal.textContent(), /notes\.txt/)
    await shot(page, 'honest-move-late-conflict')
    assert.equal(await objectText(emu, 'near', 'photos/notes.txt'), 'theirs', 'nothing replaced before the answer')

    await page.locator('.conflict-keep').click()
    await waitFor('the second round', async () => page.calls.filter((c) => c.op === 'TransferPairs').length === 2)
    const { text, tone } = await toastOf(page)
    assert.equal(text, '成功移动数量:1')
    assert.doesNotMatch(tone ?? '', /error|warn/)
    assert.equal(await objectText(emu, 'near', 'photos/notes.txt'), 'theirs')
    assert.equal(await objectText(emu, 'near', 'photos/notes (1).txt'), 'mine')
    assert.ok(!(await objectKeys(emu, 'near')).includes('notes.txt'))
  } finally {
    await browser.close()
    await stack.stop()
  }
})
