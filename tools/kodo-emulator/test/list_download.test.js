'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startEmulator, hmac, signManagement } = require('./helpers');

const acct = { ak: 'ld-ak', sk: 'ld-sk' };

test('list: paging, byte order and common prefixes', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'tree', region: 'z0' });
  const keys = ['a.txt', 'b/1', 'b/2', 'b/c/3', 'c/', 'd', 'é', 'Z', 'b/'];
  for (const k of keys) await emu.control('PUT', `/objects?bucket=tree&key=${encodeURIComponent(k)}`, Buffer.from(k));
  const host = `rsf-z0.kodo.localhost:${emu.port}`;
  const list = (query, method = 'POST') => {
    const path = `/list?${query}`;
    return emu.request({ host, method, path, headers: { Authorization: signManagement(acct, { method, path, host }) } });
  };
  const q = (o) => Object.entries({ bucket: 'tree', ...o }).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&');

  // Byte order: upper case before lower case, UTF-8 multibyte last.
  const all = await list(q({ limit: 1000 }), 'GET');
  assert.equal(all.status, 200);
  assert.deepEqual(all.json.items.map((i) => i.key), ['Z', 'a.txt', 'b/', 'b/1', 'b/2', 'b/c/3', 'c/', 'd', 'é']);
  assert.equal(all.json.marker, '');

  const cases = [
    { name: 'root with delimiter', o: { delimiter: '/' }, pages: [{ items: ['Z', 'a.txt', 'd', 'é'], prefixes: ['b/', 'c/'] }] },
    { name: 'folder with delimiter', o: { delimiter: '/', prefix: 'b/' }, pages: [{ items: ['b/', 'b/1', 'b/2'], prefixes: ['b/c/'] }] },
    {
      name: 'pages of two', o: { delimiter: '/', limit: 2 },
      pages: [{ items: ['Z', 'a.txt'], prefixes: [] }, { items: [], prefixes: ['b/', 'c/'] }, { items: ['d', 'é'], prefixes: [] }],
    },
    { name: 'prefix without delimiter, pages of three', o: { prefix: 'b', limit: 3 }, pages: [{ items: ['b/', 'b/1', 'b/2'] }, { items: ['b/c/3'] }] },
  ];
  for (const c of cases) {
    let marker = '';
    for (const [i, page] of c.pages.entries()) {
      const r = await list(q({ ...c.o, ...(marker ? { marker } : {}) }));
      assert.equal(r.status, 200, `${c.name}: ${r.body}`);
      assert.deepEqual(r.json.items.map((it) => it.key), page.items, `${c.name} page ${i}`);
      if (page.prefixes) assert.deepEqual(r.json.commonPrefixes, page.prefixes, `${c.name} page ${i}`);
      marker = r.json.marker;
      assert.equal(marker === '', i === c.pages.length - 1, `${c.name} page ${i}: marker only while more follow`);
    }
  }
  const item = all.json.items[1];
  for (const m of ['key', 'hash', 'fsize', 'mimeType', 'putTime', 'md5']) assert.ok(m in item, m);

  for (const [query, status] of [[q({ limit: 0 }), 400], [q({ limit: 1001 }), 400], [q({ marker: 'bm90IGEgbWFya2Vy' }), 640], ['bucket=nope', 631]]) {
    assert.equal((await list(query)).status, status, query);
  }
});

test('downloads through bucket domains', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'pub', region: 'z0' });
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'priv', private: true, region: 'z1', domains: ['files.kodo.localhost'] });
  const body = Buffer.from('0123456789');
  await emu.control('PUT', `/objects?bucket=pub&key=${encodeURIComponent('dir/a b.txt')}`, body);
  await emu.control('PUT', `/objects?bucket=priv&key=${encodeURIComponent('dir/a b.txt')}`, body);
  const pub = `pub.z0.kodo.localhost:${emu.port}`;
  const priv = `files.kodo.localhost:${emu.port}`;
  const now = Math.floor(Date.now() / 1000);
  const link = (scheme, host, path, e, sk = acct.sk) => {
    const url = `${scheme}://${host}${path}?e=${e}`;
    return `${path}?e=${e}&token=${acct.ak}:${hmac(sk, url)}`;
  };

  const cases = [
    { name: 'public', host: pub, path: '/dir/a%20b.txt', status: 200, body: '0123456789' },
    { name: 'public range', host: pub, path: '/dir/a%20b.txt', headers: { Range: 'bytes=4-' }, status: 206, body: '456789', contentRange: 'bytes 4-9/10' },
    { name: 'public closed range', host: pub, path: '/dir/a%20b.txt', headers: { Range: 'bytes=2-3' }, status: 206, body: '23' },
    { name: 'range past the end', host: pub, path: '/dir/a%20b.txt', headers: { Range: 'bytes=10-' }, status: 416 },
    { name: 'missing key', host: pub, path: '/nope', status: 404 },
    { name: 'private signed', host: priv, path: link('http', priv, '/dir/a%20b.txt', now + 60), status: 200, body: '0123456789' },
    { name: 'private signed over http, fetched over https', host: priv, path: link('http', priv, '/dir/a%20b.txt', now + 60), tls: true, status: 200 },
    { name: 'private without token', host: priv, path: '/dir/a%20b.txt', status: 401 },
    { name: 'private forged', host: priv, path: link('http', priv, '/dir/a%20b.txt', now + 60, 'wrong'), status: 401, error: 'bad token' },
    { name: 'private deadline changed after signing', host: priv, path: link('http', priv, '/dir/a%20b.txt', now + 60).replace(`e=${now + 60}`, `e=${now + 999}`), status: 401, error: 'bad token' },
    { name: 'private expired', host: priv, path: link('http', priv, '/dir/a%20b.txt', now - 1), status: 401, error: 'token out of date' },
    { name: 'default domain of a bucket with its own', host: `priv.z1.kodo.localhost:${emu.port}`, path: '/dir/a%20b.txt', status: 404 },
  ];
  for (const c of cases) {
    const r = await emu.request({ host: c.host, path: c.path, headers: c.headers, tls: c.tls });
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    assert.ok(r.headers['x-reqid'], c.name);
    if (c.body) assert.equal(r.body.toString(), c.body, c.name);
    if (c.contentRange) assert.equal(r.headers['content-range'], c.contentRange, c.name);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
  }
  const head = await emu.request({ host: pub, method: 'HEAD', path: '/dir/a%20b.txt' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], '10');
});
