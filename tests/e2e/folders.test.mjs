// Whole folders in the browser mode: a folder named in the upload prompt goes up with its
// layout, a file and a folder dragged in from the desktop arrive byte-exact, and a ticked folder comes
// down into the download folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, readdirSync, existsSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, objectKeys, openPage, shot, signIn, startStack, tick, waitForRows } from './journey_helpers.mjs'
import { tempDir, waitFor } from './helpers.mjs'

const BUCKET = 'folder-bucket'
const account = { ak: 'folders-ak', sk: 'folders-sk', buckets: [{ name: BUCKET, objects: { 'keep.txt': 'kept' } }] }

test('folders: upload a folder through the prompt, drop a file onto the view, download a folder', async () => {
  const dir = tempDir()
  const home = path.join(dir, 'home')
  mkdirSync(home, { recursive: true })
  const album = path.join(dir, 'album')
  const files = {
    'a.txt': Buffer.from('first\n'),
    'sub/b.bin': randomBytes(300_000),
    'sub/deep/c.txt': Buffer.from('deep down\n'),
    '照片/d.jpg': randomBytes(2048),
  }
  for (const [rel, bytes] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(album, rel)), { recursive: true })
    writeFileSync(path.join(album, rel), bytes)
  }
  mkdirSync(path.join(album, 'empty'))
  writeFileSync(path.join(dir, 'secret.txt'), 'stays here')
  symlinkSync(path.join(dir, 'secret.txt'), path.join(album, 'out'))
  const dropped = path.join(dir, 'dropped.bin')
  writeFileSync(dropped, randomBytes(3 << 20))
  // a folder dragged in beside the file: its layout and its empty folder come along
  const draggedFolder = path.join(dir, 'trip')
  mkdirSync(path.join(draggedFolder, 'day1'), { recursive: true })
  mkdirSync(path.join(draggedFolder, 'blank'))
  const tripPhoto = randomBytes(40_000)
  writeFileSync(path.join(draggedFolder, 'day1/p.jpg'), tripPhoto)

  const stack = await startStack({
    account,
    env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_STATE_HOME: path.join(home, '.local/state'), TMPDIR: dir },
  })
  const browser = await launchChromium()
  try {
    const { emu } = stack
    const page = await openPage(browser, stack.url)
    const answers = []
    page.on('dialog', (d) => void (d.type() === 'prompt' ? d.accept(answers.shift() ?? '') : d.dismiss()))
    await signIn(page, account.ak, account.sk)
    await waitForRows(page, ['keep.txt'])

    // a folder named in the prompt: its files under its name, the empty folder as a marker,
    // the link out of it left alone
    answers.push(album)
    await page.locator('#menu_upload').click()
    const want = ['album/a.txt', 'album/empty/', 'album/sub/b.bin', 'album/sub/deep/c.txt', 'album/照片/d.jpg', 'keep.txt']
    let keys = []
    await waitFor('the folder uploaded', async () => JSON.stringify((keys = (await objectKeys(emu, BUCKET)).sort())) === JSON.stringify(want), 30000)
      .catch((e) => { throw new Error(`${e.message}; keys ${JSON.stringify(keys)}`) })
    for (const [rel, bytes] of Object.entries(files)) {
      const got = await emu.control('GET', `objects?${new URLSearchParams({ bucket: BUCKET, key: `album/${rel}` })}`)
      assert.ok(Buffer.compare(got, bytes) === 0, `album/${rel} arrived as it was`)
    }
    await waitForRows(page, ['album/', 'keep.txt'])

    // a file dragged in from outside the page: the drop target shows while it hovers
    await page.locator('[data-key="album/"]').click()
    await waitForRows(page, ['album/empty/', 'album/sub/', 'album/照片/', 'album/a.txt'])
    const cdp = await page.context().newCDPSession(page)
    const data = { items: [], files: [dropped, draggedFolder], dragOperationsMask: 1 }
    const box = await page.locator('#main-content').boundingBox()
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
    await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', ...at, data })
    await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', ...at, data })
    await page.locator('#drop-target').waitFor()
    assert.match(await page.locator('#drop-target').textContent(), /松开即可上传到\s*folder-bucket\/album\//)
    await shot(page, 'folders-drop-target')
    await cdp.send('Input.dispatchDragEvent', { type: 'drop', ...at, data })
    await page.locator('#drop-target').waitFor({ state: 'detached' })
    await waitFor('the dropped file', async () => (await objectKeys(emu, BUCKET)).includes('album/dropped.bin'), 30000)
    const arrived = await emu.control('GET', `objects?${new URLSearchParams({ bucket: BUCKET, key: 'album/dropped.bin' })}`)
    assert.ok(Buffer.compare(arrived, readFileSync(dropped)) === 0, 'the dropped file arrived byte-exact')
    await waitFor('the dropped folder', async () => (await objectKeys(emu, BUCKET)).includes('album/trip/day1/p.jpg'), 30000)
      .catch(async (e) => { throw new Error(`${e.message}; keys ${JSON.stringify(await objectKeys(emu, BUCKET))}`) })
    assert.ok((await objectKeys(emu, BUCKET)).includes('album/trip/blank/'), 'the empty folder of the dropped one is a marker')
    const photo = await emu.control('GET', `objects?${new URLSearchParams({ bucket: BUCKET, key: 'album/trip/day1/p.jpg' })}`)
    assert.ok(Buffer.compare(photo, tripPhoto) === 0, 'a file of the dropped folder arrived byte-exact')
    // its spooled copy went with the upload's end
    const spool = path.join(home, '.local/state/tarnwick/drops')
    await waitFor('the spool emptied', () => readdirSync(spool).length === 0, 10000)
    assert.equal(statSync(spool).mode & 0o777, 0o700)

    // a ticked folder comes down with its layout into the download folder (once the finished
    // upload's refresh, which clears ticks, is behind)
    await page.locator('#transfer-badge').waitFor({ state: 'detached' })
    await page.locator('.bucket-crumb').click()
    await waitForRows(page, ['album/', 'keep.txt'])
    await tick(page, 'album/')
    await page.locator('#menu_download').click()
    const downloads = path.join(home, 'Downloads/album')
    const local = { ...files, 'dropped.bin': readFileSync(dropped), 'trip/day1/p.jpg': tripPhoto }
    await waitFor('the folder downloaded', () => Object.keys(local).every((rel) => existsSync(path.join(downloads, rel)) &&
      statSync(path.join(downloads, rel)).size === local[rel].length), 30000)
    for (const [rel, bytes] of Object.entries(local)) {
      assert.ok(Buffer.compare(readFileSync(path.join(downloads, rel)), bytes) === 0, `${rel} came down as it was`)
    }
    assert.ok(statSync(path.join(downloads, 'empty')).isDirectory(), 'the empty folder is made')
    assert.ok(!existsSync(path.join(downloads, 'out')), 'nothing came of the link')
    await page.locator('#view-transfers').click()
    // the folder's download is one job row, done
    await waitFor('the folder download listed as done', async () =>
      (await page.locator('#transfer-list .job-card[data-status="done"]').count()) >= 1, 10000)
    await shot(page, 'folders-transfers')
  } finally {
    await browser.close()
    await stack.stop()
  }
})
