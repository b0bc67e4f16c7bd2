// The Debian package as a desktop user meets it: the program with its manual
// page and AppStream metainfo, and lintian finding neither error nor warning.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { readdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { root, tempDir } from './helpers.mjs'

test('package: manual page and metainfo shipped, lintian without errors or warnings', () => {
  const out = tempDir('tarnwick-package-')
  try {
    execFileSync('cpack', ['--config', path.join(root, 'build/default/CPackConfig.cmake'), '-B', out], { timeout: 600000 })
    const deb = path.join(out, readdirSync(out).find((f) => f.endsWith('.deb')))
    const files = execFileSync('dpkg-deb', ['-c', deb]).toString()
    for (const shipped of ['./usr/bin/tarnwick', './usr/share/man/man1/tarnwick.1.gz', './usr/share/metainfo/org.tarnwick.tarnwick.metainfo.xml'])
      assert.ok(files.includes(shipped), `${shipped} is in the package`)

    const lintian = spawnSync('lintian', ['--allow-root', '--fail-on', 'error,warning', deb], { encoding: 'utf8' })
    assert.equal(lintian.error, undefined, 'lintian runs (scripts/install-deps.sh installs it)')
    assert.doesNotMatch(lintian.stdout, /^[EW]: /m)
    assert.equal(lintian.status, 0, lintian.stdout + lintian.stderr)
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
})
