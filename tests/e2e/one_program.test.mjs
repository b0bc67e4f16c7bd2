// One program per state folder: a second start finds the running one and says where it is
// (the launch file, never its token) instead of keeping a second queue; a program started
// for the user does not keep the folder taken; a change made just before quitting is kept.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { binary, sleep, startBrowserMode, startProcess, stopProcess, tempDir, waitFor } from './helpers.mjs'
import { bridgeCall, launchChromium, openPage, shot, signIn, startStack } from './journey_helpers.mjs'

const BUCKET = 'one-bucket'
const account = { ak: 'one-ak', sk: 'one-sk', buckets: [{ name: BUCKET, objects: { 'kept.txt': 'hello' } }] }
const launchOf = (output) => /in a browser to use it: (\S+)/.exec(output)?.[1]

test('a second browser-mode start names the running launch file and exits 0; the first goes on', async () => {
  const dir = tempDir('tarnwick-one-')
  const state = path.join(dir, 'state')
  const bin = path.join(dir, 'bin')
  mkdirSync(bin)
  // The desktop's opener stays running for a while, as a browser it starts would.
  const opened = path.join(dir, 'opened.txt')
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> '${opened}'\nsleep 60\n`)
  chmodSync(path.join(bin, 'xdg-open'), 0o755)
  const env = { XDG_STATE_HOME: state, TMPDIR: dir, PATH: `${bin}:${process.env.PATH}` }
  const stack = await startStack({ account, env })
  const firstLaunch = launchOf(stack.app.child.output)
  const token = /token=([0-9a-f]+)/.exec(stack.url)[1]
  const browser = await launchChromium()
  let third
  try {
    const page = await openPage(browser, stack.url)
    await signIn(page, account.ak, account.sk)

    for (const args of [['--browser', '--no-open'], ['--browser']]) {
      const second = startProcess(binary, args, { env: { ...process.env, ...stack.emu.env, ...env } })
      const { code } = await second.exited
      assert.equal(code, 0, second.output)
      assert.ok(second.output.includes(`tarnwick is already running with the state folder ${path.join(state, 'tarnwick')}`), second.output)
      assert.equal(launchOf(second.output), firstLaunch)
      assert.ok(!second.output.includes(token), 'the token is never printed')
      assert.doesNotMatch(second.output, /serving on/)
    }
    // only the start without --no-open asked the desktop to open the running one's page
    await waitFor('the opener', () => existsSync(opened) && readFileSync(opened, 'utf8').trim())
    assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n'), [firstLaunch])

    // the first is unaffected: its page still works and its queue file is its own
    assert.ok(JSON.stringify(await bridgeCall(stack.url, 'Get_bucket')).includes(BUCKET))
    // the page that the named launch file opens, in the same browser profile (signed in)
    const again = await page.context().newPage()
    await again.goto(/url=([^"]+)"/.exec(readFileSync(firstLaunch, 'utf8'))[1])
    await again.locator('.bucket.active').waitFor()
    await again.locator('.file-row', { hasText: 'kept.txt' }).first().waitFor()
    await shot(again, 'second-start-same-program')

    // Quit: the folder is free again although the opener it started still runs.
    await stopProcess(stack.app.child)
    third = await startBrowserMode({ ...stack.emu.env, ...env })
    assert.match(third.child.output, /tarnwick is serving on/)
    assert.notEqual(launchOf(third.child.output), firstLaunch)
  } finally {
    await browser.close()
    if (third) await stopProcess(third.child)
    await stack.stop()
  }
})

function pausedTask(id) {
  return {
    id, type: 'download', status: 'paused', progress: 0, localPath: `/nowhere/${id}.bin`, remotePath: `${id}.bin`,
    bucket: BUCKET, size: 0, current: 0, errMsg: '', conflict: false, overwrite: false,
  }
}

test('a task deleted right before quitting stays deleted, whichever way the program ends', async () => {
  const state = tempDir('tarnwick-quit-state-')
  const folder = path.join(state, 'tarnwick')
  mkdirSync(folder, { mode: 0o700 })
  // a long list, so that writing it takes long enough for a quit to overtake the writer
  const ids = Array.from({ length: 10000 }, (_, i) => String(i + 1))
  const deleted = ids.slice(0, 6)
  // written as an earlier version kept it: the first start takes it into the database
  writeFileSync(path.join(folder, 'transfer_queue.json'), JSON.stringify({ version: 1, tasks: ids.map(pausedTask) }))
  const kept = () =>
    execFileSync('sqlite3', [path.join(folder, 'transfer_queue.db'), 'SELECT id FROM tasks ORDER BY pos'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)

  for (const [round, id] of deleted.entries()) {
    const { child, url } = await startBrowserMode({ XDG_STATE_HOME: state })
    const { origin, hash } = new URL(url)
    await bridgeCall(url, 'DeleteTask', id)
    // at once, with no pause for the writer
    if (round % 2 === 0) {
      await fetch(`${origin}/__bridge/window`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': /token=([0-9a-f]+)/.exec(hash)[1] },
        body: JSON.stringify({ window: 'quit' }),
      })
    } else {
      child.kill('SIGTERM')
    }
    const { code } = await child.exited
    assert.equal(code, 0, child.output)
    const now = kept()
    assert.equal(now.length, ids.length - round - 1, `after round ${round} (${round % 2 ? 'SIGTERM' : 'quit'})`)
    assert.deepEqual(now.slice(0, 3), ids.slice(round + 1, round + 4))
  }
  await sleep(0)
})
