// The demo command on a fresh clone: it says what it is doing, then builds the
// program alone (not every test binary) before it starts the emulator and the
// program. Run in a copy of the project whose cmake, installer and program are
// stand-ins that note how they were called.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { root, tempDir } from './helpers.mjs'

function stub(file, body) {
  mkdirSync(path.dirname(file), { recursive: true })
  writeFileSync(file, `#!/bin/sh\n${body}\n`)
  chmodSync(file, 0o755)
}

test('run script: one line about installing and building, then only the program is built', () => {
  const project = tempDir('tarnwick-run-script-')
  const calls = path.join(project, 'calls.txt')
  mkdirSync(path.join(project, 'scripts'))
  copyFileSync(path.join(root, 'scripts/run.sh'), path.join(project, 'scripts/run.sh'))
  chmodSync(path.join(project, 'scripts/run.sh'), 0o755)
  symlinkSync(path.join(root, 'tools'), path.join(project, 'tools'))
  stub(path.join(project, 'scripts/install-deps.sh'), `echo "install-deps" >> '${calls}'`)
  stub(path.join(project, 'bin/cmake'), `echo "cmake $*" >> '${calls}'`)
  stub(path.join(project, 'build/default/tarnwick'), `echo "tarnwick $*" >> '${calls}'`)

  const env = { ...process.env, PATH: `${path.join(project, 'bin')}:${process.env.PATH}`, XDG_STATE_HOME: path.join(project, 'state') }
  delete env.TARNWICK_BINARY
  let output, called
  try {
    output = execFileSync(path.join(project, 'scripts/run.sh'), ['--browser', '--no-open'], { env, timeout: 60000 }).toString()
  } finally {
    called = readFileSync(calls, 'utf8')
    rmSync(project, { recursive: true, force: true })
  }

  assert.match(output.split('\n')[0], /^Installing what is missing and building tarnwick/)
  assert.match(output, /Access Key: \S+\n\s+Secret Key: \S+/)
  assert.deepEqual(called.trim().split('\n'), [
    'install-deps',
    'cmake --preset default',
    'cmake --build --preset default --target tarnwick',
    'tarnwick --browser --no-open',
  ])
})
