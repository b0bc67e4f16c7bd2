'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startEmulator, b64url, entry, hmac, signManagement, qetag } = require('./helpers');

const acct = { ak: 'rf-ak', sk: 'rf-sk' };

async function setUp(t) {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'near', region: 'z0' });
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'near2', region: 'z0' });
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'far', private: true, region: 'z1' });
  const signed = (h, method, path, body, contentType) => emu.request({
    host: h, method, path, body,
    headers: {
      ...(contentType ? { 'Content-Type': contentType } : {}),
      Authorization: signManagement(acct, { method, path, host: h, contentType, body }),
    },
  });
  return { emu, signed, host: (s, r) => `${s}-${r}.kodo.localhost:${emu.port}` };
}

test('batch: moves and copies stay within one region; archived objects need a restore', async (t) => {
  const { emu, signed, host } = await setUp(t);
  for (const k of ['a', 'b', 'cold', 'thawed']) await emu.control('PUT', `/objects?bucket=near&key=${k}`, Buffer.from(k));
  await emu.control('PUT', '/objects?bucket=near&key=cold&type=2', Buffer.from('cold'));
  await emu.control('PUT', '/objects?bucket=near&key=thawed&type=2&restoreStatus=2', Buffer.from('thawed'));
  const ops = [
    `/move/${entry('near', 'a')}/${entry('far', 'a')}/force/true`,
    `/copy/${entry('near', 'b')}/${entry('far', 'b')}/force/true`,
    `/move/${entry('near', 'cold')}/${entry('near2', 'cold')}/force/true`,
    `/copy/${entry('near', 'cold')}/${entry('near', 'cold2')}/force/true`,
    `/move/${entry('near', 'thawed')}/${entry('near2', 'thawed')}/force/true`,
    `/copy/${entry('near', 'b')}/${entry('near2', 'b')}/force/true`,
    `/delete/${entry('near', 'cold')}`,
  ];
  const body = ops.map((o) => `op=${encodeURIComponent(o)}`).join('&');
  const r = await signed(host('rs', 'z0'), 'POST', '/batch', body, 'application/x-www-form-urlencoded');
  assert.equal(r.status, 298);
  assert.deepEqual(r.json.map((x) => x.code), [400, 400, 403, 403, 200, 200, 200]);
  assert.deepEqual(r.json[0].data, { error: 'move across regions is not supported' });
  assert.deepEqual(r.json[1].data, { error: 'copy across regions is not supported' });
  assert.deepEqual(r.json[2].data, { error: 'archive unrestored' });
  assert.deepEqual((await emu.control('GET', '/objects?bucket=far')), []);
  assert.deepEqual((await emu.control('GET', '/objects?bucket=near')).map((o) => o.key), ['a', 'b']);
  const moved = await emu.control('GET', '/objects?bucket=near2');
  assert.deepEqual(moved.map((o) => [o.key, o.type]), [['b', 0], ['thawed', 2]]);

  const stat = await signed(host('rs', 'z0'), 'GET', `/stat/${entry('near2', 'thawed')}`);
  assert.equal(stat.json.type, 2);
  assert.equal(stat.json.restoreStatus, 2);

  await emu.control('PUT', '/objects?bucket=near&key=ice.txt&type=2', Buffer.from('ice'));
  const download = await emu.request({ host: `near.z0.kodo.localhost:${emu.port}`, path: '/ice.txt' });
  assert.equal(download.status, 403);
});

test('list: short and empty pages carry a marker while more follow', async (t) => {
  const { emu, signed, host } = await setUp(t);
  const keys = Array.from({ length: 7 }, (_, i) => `d/${i}`);
  for (const k of keys) await emu.control('PUT', `/objects?bucket=near&key=${encodeURIComponent(k)}`, Buffer.from(k));
  for (const size of [0, 2, 0, 0, 1]) {
    await emu.control('POST', '/faults', { host: 'rsf-z0.kodo.localhost', path: '/list', kind: 'shortPage', size });
  }
  const pages = [];
  let marker = '';
  do {
    const path = `/list?bucket=near&limit=1000${marker ? `&marker=${marker}` : ''}&prefix=d%2F`;
    const r = await signed(host('rsf', 'z0'), 'POST', path);
    assert.equal(r.status, 200, String(r.body));
    pages.push(r.json.items.map((i) => i.key));
    marker = r.json.marker;
  } while (marker && pages.length < 20);
  assert.deepEqual(pages.map((p) => p.length), [0, 2, 0, 0, 1, 4]);
  assert.deepEqual(pages.flat(), keys);
});

test('fetch: the service downloads a link into a bucket of its own region', async (t) => {
  const { emu, signed, host } = await setUp(t);
  const body = Buffer.from('x'.repeat(5000));
  await emu.control('PUT', '/objects?bucket=far&key=dir%2Fsecret%20one.txt', body);
  await emu.control('PUT', '/objects?bucket=near&key=pub.txt', Buffer.from('public'));
  const now = Math.floor(Date.now() / 1000);
  // a private link as the service documents it: sign the whole URL with e=deadline
  const base = `http://far.z1.kodo.localhost:${emu.port}/dir/secret%20one.txt?e=${now + 600}`;
  const privateLink = `${base}&token=${acct.ak}:${hmac(acct.sk, base)}`;
  const fetch = (io, url, to) => signed(io, 'POST', `/fetch/${b64url(url)}/to/${b64url(to)}`);

  const got = await fetch(host('io', 'z0'), privateLink, 'near:copied/secret.txt');
  assert.equal(got.status, 200, String(got.body));
  assert.deepEqual(got.json, { fsize: 5000, hash: qetag(body), key: 'copied/secret.txt', mimeType: 'text/plain' });
  const stored = await emu.control('GET', '/objects?bucket=near&key=copied%2Fsecret.txt');
  assert.deepEqual(stored, body);

  const byHash = await fetch(host('io', 'z1'), `http://near.z0.kodo.localhost:${emu.port}/pub.txt`, 'far');
  assert.equal(byHash.status, 200);
  assert.equal(byHash.json.key, qetag(Buffer.from('public')), 'without a key the hash names the copy');

  const cases = [
    { name: 'unsigned private link', io: host('io', 'z0'), url: `http://far.z1.kodo.localhost:${emu.port}/dir/secret%20one.txt`, to: 'near:x', status: 478 },
    { name: 'missing source', io: host('io', 'z0'), url: `http://far.z1.kodo.localhost:${emu.port}/nope?e=1&token=x`, to: 'near:x', status: 478 },
    { name: 'public missing source', io: host('io', 'z1'), url: `http://near.z0.kodo.localhost:${emu.port}/nope`, to: 'far:x', status: 404 },
    { name: 'io host of the other region', io: host('io', 'z1'), url: `http://near.z0.kodo.localhost:${emu.port}/pub.txt`, to: 'near:x', status: 400 },
    { name: 'unknown bucket', io: host('io', 'z0'), url: `http://near.z0.kodo.localhost:${emu.port}/pub.txt`, to: 'nobucket:x', status: 631 },
    { name: 'a host beyond this machine', io: host('io', 'z0'), url: 'http://example.com/a', to: 'near:x', status: 478 },
  ];
  for (const c of cases) {
    const r = await fetch(c.io, c.url, c.to);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    assert.ok(r.json && r.json.error, c.name);
  }
  const unsigned = await emu.request({ host: host('io', 'z0'), method: 'POST', path: `/fetch/${b64url('http://a/b')}/to/${b64url('near:x')}` });
  assert.equal(unsigned.status, 401);
  assert.equal((await emu.control('GET', '/objects?bucket=near')).some((o) => o.key === 'x'), false);
});
