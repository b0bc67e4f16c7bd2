'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startEmulator, signManagement } = require('./helpers');

test('--seed demo builds the demo data set', async (t) => {
  const emu = await startEmulator(['--seed', 'demo']);
  t.after(() => emu.stop());
  assert.deepEqual(emu.info.accounts.map((a) => a.ak), ['tarnwick-demo-ak']);
  assert.deepEqual(emu.info.ucHosts, ['uc', 'uc2', 'uc3'].map((h) => `${h}.kodo.localhost:${emu.port}`));
  const pub = await emu.control('GET', '/objects?bucket=demo-public');
  const keys = pub.map((o) => o.key);
  assert.equal(keys.filter((k) => k.startsWith('many/')).length, 1500);
  assert.ok(keys.includes('empty-folder/'));
  for (const ext of ['.txt', '.md', '.json', '.js', '.css', '.html', '.log', '.csv']) assert.ok(keys.some((k) => k.endsWith(ext)), ext);
  const png = await emu.request({ host: `demo-public.z0.kodo.localhost:${emu.port}`, path: '/images/sunset.png' });
  assert.equal(png.headers['content-type'], 'image/png');
  assert.deepEqual([...png.body.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const jpg = await emu.request({ host: `demo-public.z0.kodo.localhost:${emu.port}`, path: '/images/photos/mosaic.jpg' });
  assert.deepEqual([...jpg.body.subarray(0, 2), ...jpg.body.subarray(-2)], [0xff, 0xd8, 0xff, 0xd9]);
  const priv = await emu.request({ host: `demo-private.z1.kodo.localhost:${emu.port}`, path: '/notes/todo.txt' });
  assert.equal(priv.status, 401);
});

test('--config, --data and region overrides', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emu-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cfg = path.join(dir, 'setup.json');
  fs.writeFileSync(cfg, JSON.stringify({
    accounts: [{ ak: 'c-ak', sk: 'c-sk' }],
    buckets: [{ ak: 'c-ak', name: 'cfg', private: false, region: 'z1', domains: ['cdn.kodo.localhost'] }],
    objects: [{ bucket: 'cfg', key: 'hello.txt', text: 'hi' }],
  }));
  const data = path.join(dir, 'data');
  let emu = await startEmulator(['--config', cfg, '--data', data]);
  const first = emu;
  t.after(() => first.stop());
  assert.deepEqual(emu.info.accounts, [{ ak: 'c-ak', sk: 'c-sk' }]);
  await emu.control('PUT', '/objects?bucket=cfg&key=later.bin', Buffer.from([1, 2, 3]));
  const host = `uc.kodo.localhost:${emu.port}`;
  const domains = await emu.request({
    host, path: '/v3/domains?tbl=cfg',
    headers: { Authorization: signManagement({ ak: 'c-ak', sk: 'c-sk' }, { method: 'GET', path: '/v3/domains?tbl=cfg', host }) },
  });
  assert.equal(domains.json[0].domain, `cdn.kodo.localhost:${emu.port}`);

  await emu.control('POST', '/region-override', { bucket: 'cfg', v4: { hosts: [] }, v2: null });
  const v4 = await emu.request({ host, path: '/v4/query?ak=c-ak&bucket=cfg' });
  assert.deepEqual(v4.json, { hosts: [] });
  const v2 = await emu.request({ host, path: '/v2/query?ak=c-ak&bucket=cfg' });
  assert.equal(v2.json.rsf.acc.main[0], `rsf-z1.kodo.localhost:${emu.port}`);
  await emu.control('DELETE', '/region-override');
  const normal = await emu.request({ host, path: '/v4/query?ak=c-ak&bucket=cfg' });
  assert.equal(normal.json.hosts[0].up.domains[0], `up-z1.kodo.localhost:${emu.port}`);
  assert.equal(normal.json.hosts[0].up.old[0], `upload-z1.kodo.localhost:${emu.port}`);
  await emu.stop();

  // The state comes back from the data directory.
  emu = await startEmulator(['--data', data]);
  t.after(() => emu.stop());
  const objs = await emu.control('GET', '/objects?bucket=cfg');
  assert.deepEqual(objs.map((o) => [o.key, o.fsize]), [['hello.txt', 2], ['later.bin', 3]]);
  const got = await emu.request({ host: `cdn.kodo.localhost:${emu.port}`, path: '/later.bin' });
  assert.deepEqual([...got.body], [1, 2, 3]);
});
