// Editor journey: an object fetched with a 404 opens as an error with no save;
// unsaved edits are asked about on close; Ctrl+S saves; a later opening is not
// held up by the saving state of an earlier one.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, objectText, openPage, shot, signIn, startStack, waitForRows, waitForToast } from './journey_helpers.mjs'
import { waitFor } from './helpers.mjs'

const BUCKET = 'edit-bucket'
const account = {
  ak: 'edit-ak',
  sk: 'edit-sk',
  buckets: [{ name: BUCKET, private: 1, objects: { 'gone.txt': 'real content', 'notes.txt': 'hello' } }],
}

test('editor: a 404 body is an error, unsaved edits are asked about, Ctrl+S saves', async () => {
  const stack = await startStack({ account })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    const questions = []
    let acceptClose = false
    page.on('dialog', (d) => {
      questions.push(d.message())
      void (acceptClose ? d.accept() : d.dismiss())
    })
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['gone.txt', 'notes.txt'])

    // The download answers 404 with the service's error page: shown as an error, nothing to save.
    await emu.control('POST', 'faults', { host: '*', path: '/gone.txt', method: 'GET', kind: 'status', status: 404, body: '{"error":"Document not found"}' })
    await page.locator('.file-row[data-key="gone.txt"]').click()
    const problem = page.locator('#editor-problem')
    await problem.waitFor()
    assert.equal(await problem.textContent(), '拉取失败: HTTP 404\n{"error":"Document not found"}')
    assert.equal(await page.locator('#editor-save').count(), 0)
    assert.equal(await page.locator('#preview-modal textarea').count(), 0)
    await shot(page, 'editor-404')
    await page.locator('#editor-close').click()
    await page.locator('#preview-modal').waitFor({ state: 'detached' })
    assert.deepEqual(questions, [], 'nothing to lose, nothing asked')
    assert.equal(await objectText(emu, BUCKET, 'gone.txt'), 'real content')

    // Edits: closing asks; declining keeps the editor; Ctrl+S saves; then closing asks nothing.
    await page.locator('.file-row[data-key="notes.txt"]').click()
    const text = page.locator('#preview-modal textarea.editor-text')
    await waitFor('the text', async () => (await text.inputValue()) === 'hello')
    await text.fill('hello, edited')
    await page.locator('.editor-dirty').waitFor()
    await page.locator('#editor-close').click()
    assert.deepEqual(questions, ['有未保存的修改，关闭后将丢失。确定关闭编辑器吗？'])
    assert.equal(await page.locator('#preview-modal').count(), 1, 'declined: the editor stays')
    await shot(page, 'editor-unsaved')
    await text.press('Control+s')
    await waitForToast(page, '保存成功')
    assert.equal(await objectText(emu, BUCKET, 'notes.txt'), 'hello, edited')
    await page.locator('.editor-dirty').waitFor({ state: 'detached' })
    await page.locator('#editor-close').click()
    await page.locator('#preview-modal').waitFor({ state: 'detached' })
    assert.equal(questions.length, 1)

    // Accepting the question closes without saving.
    await page.locator('.file-row[data-key="notes.txt"]').click()
    await waitFor('the saved text', async () => (await text.inputValue()) === 'hello, edited')
    await text.fill('thrown away')
    acceptClose = true
    await page.locator('#editor-close').click()
    await page.locator('#preview-modal').waitFor({ state: 'detached' })
    assert.equal(await objectText(emu, BUCKET, 'notes.txt'), 'hello, edited')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
