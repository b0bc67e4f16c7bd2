// The one-command demo, non-interactive: the run script starts the seeded
// emulator and the program in browser mode, the page signs in with the printed
// keys and lists the demo bucket, and stopping the script leaves nothing behind.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { root, startProcess, tempDir, waitFor } from './helpers.mjs'
import { launchChromium, openPage, signIn, waitForRows } from './journey_helpers.mjs'

// Processes still in the process group (the group id is the script's pid).
function groupMembers(pgid) {
  const lines = execFileSync('ps', ['-e', '-o', 'pid=,pgid=,args=']).toString().split('\n')
  return lines
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => Number(f[1]) === pgid)
    .map((f) => ({ pid: Number(f[0]), args: f.slice(2).join(' ') }))
}

test('demo: run script in browser mode, sign in with the printed keys, stop without leftovers', async () => {
  const env = { ...process.env, XDG_STATE_HOME: tempDir('tarnwick-demo-state-') }
  if (process.env.TARNWICK_BINARY) env.TARNWICK_BINARY = path.resolve(process.env.TARNWICK_BINARY)
  const script = startProcess(path.join(root, 'scripts/run.sh'), ['--browser', '--no-open'], { env, detached: true })
  const pgid = script.pid
  let browser
  let launch
  try {
    // the first run may still build
    launch = await waitFor('the launch-file line', () => /in a browser to use it: (\S+)/.exec(script.output)?.[1], 8 * 60000)
    const ak = /Access Key: (\S+)/.exec(script.output)[1]
    const sk = /Secret Key: (\S+)/.exec(script.output)[1]
    const members = groupMembers(pgid)
    assert.ok(members.some((m) => m.args.includes('kodo-emulator')), 'the emulator runs in the script group')
    assert.ok(members.some((m) => /tarnwick --browser/.test(m.args)), 'the program runs in the script group')
    assert.ok(
      readFileSync(path.join(env.XDG_STATE_HOME, 'tarnwick/demo/meta.json'), 'utf8').includes('demo-public'),
      'the demo data lives under the state folder',
    )

    const url = /url=([^"]+)"/.exec(readFileSync(launch, 'utf8'))[1]
    browser = await launchChromium()
    const page = await openPage(browser, url)
    await signIn(page, ak, sk)
    assert.deepEqual(
      await page.locator('.bucket').evaluateAll((b) => b.map((e) => e.dataset.bucket)),
      ['demo-public', 'demo-private'],
    )
    // the buckets arrive before the first folder's listing
    await page.locator('.file-row[data-key="README.md"]').waitFor({ timeout: 10000 })
    await page.locator('.bucket[data-bucket="demo-private"]').click()
    await waitForRows(page, ['config/', 'empty-folder/', 'images/', 'notes/', 'reports/'])
  } finally {
    await browser?.close()
    process.kill(-pgid, 'SIGTERM')
    await script.exited
  }
  await waitFor('every process of the demo to end', () => groupMembers(pgid).length === 0, 10000).catch((e) => {
    const left = groupMembers(pgid)
    for (const m of left) process.kill(m.pid, 'SIGKILL')
    throw new Error(`${e.message}: ${JSON.stringify(left)}`)
  })
  assert.ok(!existsSync(launch), 'the launch file with the token is removed on the way out')
})
