// Sign-in journey: first start with nothing stored, wrong keys, good keys, and
// the move of an old secret key out of the page's local storage.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { bridgeCall, emulatorLog, launchChromium, openPage, ops, shot, startStack, waitForRows } from './journey_helpers.mjs'

const unique = () => randomBytes(6).toString('hex')
const keyringEntry = () => {
  try {
    return execFileSync('secret-tool', ['lookup', 'entry', 'secret-key']).toString()
  } catch {
    return '' // no entry
  }
}

test('sign-in: nothing stored, wrong keys, good keys, old local secret moved to the keyring', async () => {
  const first = { ak: `ak-${unique()}`, sk: `sk-${unique()}` }
  const second = { ak: `ak-${unique()}`, sk: `sk-${unique()}` }
  const stack = await startStack({
    account: {
      ...first,
      buckets: [
        { name: 'first-bucket', objects: { 'a.txt': 'a', 'docs/b.txt': 'b' } },
        { name: 'second-bucket', private: 1 },
      ],
    },
  })
  const browser = await launchChromium()
  try {
    const { emu, url } = stack
    await emu.control('POST', 'accounts', second)
    await emu.control('POST', 'buckets', { ak: second.ak, name: 'other-account-bucket', private: false, region: 'z1' })
    // an empty keyring entry is "nothing stored" for the program
    await bridgeCall(url, 'SaveSecretKey', '')
    await emu.control('DELETE', 'log')

    const page = await openPage(browser, url)
    await page.locator('#auth-modal .auth-msg', { hasText: '需要提供访问秘钥' }).waitFor()
    await shot(page, 'sign-in')
    // the transfer list is this machine's own (asked for as the event stream opens); nothing else is asked
    assert.deepEqual(ops(page).filter((op) => op !== 'TransferRows'), ['LoadSecretKey'])
    assert.deepEqual(await emulatorLog(emu), [], 'no storage request before keys exist')
    const inputs = page.locator('#auth-modal input')
    assert.deepEqual([await inputs.nth(0).inputValue(), await inputs.nth(1).inputValue()], ['', ''])

    // wrong secret key: the service refuses it and the dialog stays
    await inputs.nth(0).fill(first.ak)
    await inputs.nth(1).fill('not-the-secret')
    await page.locator('#auth-modal button', { hasText: '连接' }).click()
    await page.locator('#auth-modal .auth-msg', { hasText: 'AK/SK 校验失败' }).waitFor()
    assert.ok(ops(page).includes('AKSK'))
    const refused = (await emulatorLog(emu)).filter((e) => e.headers.authorization === 'Qiniu')
    assert.ok(refused.length > 0 && refused.every((e) => e.status === 401), 'the check went to the service and was refused')
    assert.equal(await page.locator('.bucket').count(), 0)

    // good keys: the first bucket opens at its root
    await inputs.nth(1).fill(first.sk)
    await page.locator('#auth-modal button', { hasText: '连接' }).click()
    await page.locator('#auth-modal').waitFor({ state: 'detached' })
    await waitForRows(page, ['docs/', 'a.txt'])
    assert.equal(await page.locator('.bucket.active').getAttribute('data-bucket'), 'first-bucket')
    assert.deepEqual(
      await page.locator('.bucket').evaluateAll((b) => b.map((e) => [e.querySelector('svg').dataset.icon, e.textContent.trim()])),
      [['globe', 'first-bucket'], ['lock', 'second-bucket']],
    )
    assert.equal(await page.locator('.crumb').first().textContent().then((t) => t.trim()), 'first-bucket')
    assert.equal(keyringEntry(), first.sk)
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('qiniu-ak'), localStorage.getItem('qiniu-sk')]),
      [first.ak, null],
    )
    await shot(page, 'file-view')
    await page.context().close()

    // An older version kept the secret key in local storage: the next start
    // moves it into the keyring and signs in without the dialog.
    const old = await openPage(browser, url)
    await old.locator('#auth-modal').waitFor()
    await old.evaluate((k) => {
      localStorage.setItem('qiniu-ak', k.ak)
      localStorage.setItem('qiniu-sk', k.sk)
    }, second)
    old.calls.length = 0
    await old.reload()
    await waitFor(old, 'other-account-bucket')
    assert.equal(await old.locator('#auth-modal').count(), 0)
    assert.equal(await old.evaluate(() => localStorage.getItem('qiniu-sk')), null)
    assert.equal(keyringEntry(), second.sk)
    assert.deepEqual(old.calls[0], { op: 'SaveSecretKey', args: [second.sk] })
    assert.ok(!ops(old).includes('LoadSecretKey'), 'the moved value signs in by itself')
    await old.context().close()
  } finally {
    await browser.close()
    await stack.stop()
  }
})

async function shotBoth(page, name) {
  for (const [width, height] of [[1280, 800], [800, 600]]) {
    await page.setViewportSize({ width, height })
    await shot(page, `${name}-${width}`)
  }
  await page.setViewportSize({ width: 1024, height: 768 })
}

test('sign-in after a start without the secret key: the access key is filled in and nothing shows behind', async () => {
  const keys = { ak: `ak-${unique()}`, sk: `sk-${unique()}` }
  const stack = await startStack({ account: { ...keys, buckets: [{ name: 'kept-bucket', objects: { 'k.txt': 'k' } }] } })
  const browser = await launchChromium()
  try {
    const page = await openPage(browser, stack.url)
    await page.locator('#auth-modal').waitFor()
    const inputs = page.locator('#auth-modal input')
    await inputs.nth(0).fill(keys.ak)
    await inputs.nth(1).fill(keys.sk)
    await page.locator('#auth-modal button', { hasText: '连接' }).click()
    await waitForRows(page, ['k.txt'])

    // the next start finds no secret key (a keyring that lost or refused it): only that is asked for
    await bridgeCall(stack.url, 'SaveSecretKey', '')
    page.calls.length = 0
    await page.reload()
    await page.locator('#auth-modal .auth-msg', { hasText: '需要提供访问秘钥' }).waitFor()
    assert.equal(await page.evaluate(() => localStorage.getItem('qiniu-ak')), keys.ak)
    assert.deepEqual([await inputs.nth(0).inputValue(), await inputs.nth(1).inputValue()], [keys.ak, ''])
    // behind the dialog: no folder, no failed listing, no toolbar of an account
    assert.equal(await page.locator('#list-error').count(), 0)
    assert.equal(await page.locator('#toolbar').count(), 0)
    assert.equal(await page.locator('.bucket').count(), 0)
    assert.ok(!ops(page).includes('ListPage'), 'nothing listed before a sign-in')
    await shotBoth(page, 'sign-in-key-remembered')

    await inputs.nth(1).fill(keys.sk)
    await page.locator('#auth-modal button', { hasText: '连接' }).click()
    await waitForRows(page, ['k.txt'])
  } finally {
    await browser.close()
    await stack.stop()
  }
})

function waitFor(page, bucket) {
  return page.locator(`.bucket.active[data-bucket="${bucket}"]`).waitFor()
}
