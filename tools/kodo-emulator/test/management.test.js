'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startEmulator, entry, qiniuDate, signManagement, signedBatch } = require('./helpers');

const acct = { ak: 'ak-one', sk: 'sk-one-secret' };
const other = { ak: 'ak-two', sk: 'sk-two-secret' };

test('management requests', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/accounts', other);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'photos', private: true, region: 'z0' });
  await emu.control('POST', '/buckets', { ak: other.ak, name: 'theirs', private: false, region: 'z1' });
  await emu.control('PUT', '/objects?bucket=photos&key=a.txt', Buffer.from('hello'));

  const host = `uc.kodo.localhost:${emu.port}`;
  const rsHost = `rs-z0.kodo.localhost:${emu.port}`;
  const send = ({ h = host, method = 'POST', path, contentType, xQiniu = {}, body, auth, signAs = acct, tamper }) => {
    const headers = { ...xQiniu };
    if (contentType) headers['Content-Type'] = contentType;
    headers.Authorization = auth !== undefined ? auth
      : signManagement(signAs, { method, path, host: h, contentType, xQiniu, body });
    if (auth === null) delete headers.Authorization;
    return emu.request({ host: h, method, path, headers, body: tamper !== undefined ? tamper : body });
  };
  const now = Date.now() / 1000;
  const batchBody = `op=${encodeURIComponent(`/delete/${entry('photos', 'missing')}`)}`;

  const cases = [
    { name: 'signed bucket info', req: { path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Date': qiniuDate() } }, status: 200 },
    { name: 'wrong secret key', req: { path: '/v2/bucketInfo?bucket=photos', signAs: { ak: acct.ak, sk: 'guess' } }, status: 401, error: 'bad token' },
    { name: 'unknown access key', req: { path: '/v2/bucketInfo?bucket=photos', signAs: { ak: 'nobody', sk: 'x' } }, status: 401, error: 'bad token' },
    { name: 'no Authorization', req: { path: '/v2/bucketInfo?bucket=photos', auth: null }, status: 401, error: 'token not specified' },
    { name: 'signature over another query', req: { path: '/v2/bucketInfo?bucket=photos', auth: signManagement(acct, { method: 'POST', path: '/v2/bucketInfo?bucket=other', host }) }, status: 401, error: 'bad token' },
    { name: 'signature over another host', req: { path: '/v2/bucketInfo?bucket=photos', auth: signManagement(acct, { method: 'POST', path: '/v2/bucketInfo?bucket=photos', host: `uc2.kodo.localhost:${emu.port}` }) }, status: 401, error: 'bad token' },
    { name: 'X-Qiniu-Date left out of the signature', req: { path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Date': qiniuDate() }, auth: signManagement(acct, { method: 'POST', path: '/v2/bucketInfo?bucket=photos', host }) }, status: 401, error: 'bad token' },
    { name: 'date 16 minutes behind', req: { path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Date': qiniuDate(now - 16 * 60) } }, status: 403, error: 'request time too skewed' },
    { name: 'date 14 minutes ahead', req: { path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Date': qiniuDate(now + 14 * 60) } }, status: 200 },
    { name: 'several X-Qiniu headers in name order', req: { path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Zeta': '1', 'X-Qiniu-Date': qiniuDate(), 'X-Qiniu-Alpha': '2' } }, status: 200 },
    { name: "another account's bucket", req: { path: '/v2/bucketInfo?bucket=theirs' }, status: 631, error: 'no such bucket' },
    { name: 'form body signed', req: { h: rsHost, path: '/batch', contentType: 'application/x-www-form-urlencoded', body: batchBody }, status: 298 },
    { name: 'form body tampered after signing', req: { h: rsHost, path: '/batch', contentType: 'application/x-www-form-urlencoded', body: batchBody, tamper: `${batchBody}&op=x` }, status: 401, error: 'bad token' },
    { name: 'other body types are not signed', req: { h: rsHost, method: 'GET', path: `/stat/${entry('photos', 'a.txt')}`, contentType: 'application/octet-stream', body: 'x', tamper: 'yy' }, status: 200 },
    { name: 'stat of a missing key', req: { h: rsHost, method: 'GET', path: `/stat/${entry('photos', 'nope')}` }, status: 612, error: 'no such file or directory' },
    { name: 'stat through the other region', req: { h: `rs-z1.kodo.localhost:${emu.port}`, method: 'GET', path: `/stat/${entry('photos', 'a.txt')}` }, status: 400 },
    { name: 'entry without padding', req: { h: rsHost, method: 'GET', path: `/stat/${entry('photos', 'a.tx').replace(/=+$/, '')}` }, status: 400 },
  ];
  for (const c of cases) {
    const r = await send(c.req);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    assert.ok(r.headers['x-reqid'] && r.headers['x-log'], `${c.name}: X-Reqid and X-Log`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
  }

  const info = await send({ path: '/v2/bucketInfo?bucket=photos' });
  assert.equal(info.json.private, 1);
  assert.ok(!Number.isNaN(Date.parse(info.json.ctime)) && /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(info.json.ctime));
  const list = await send({ method: 'GET', path: '/buckets?shared=rd' });
  assert.deepEqual(list.json, ['photos']);
  const domains = await send({ method: 'GET', path: '/v3/domains?tbl=photos' });
  assert.equal(domains.json[0].domain, `photos.z0.kodo.localhost:${emu.port}`);

  // The log shows what was sent, including whether the date header came along.
  const log = await emu.control('GET', '/log');
  const dated = log.filter((e) => e.path === '/v2/bucketInfo' && e.hasDate);
  assert.ok(dated.length >= 3);
  assert.equal(log[0].headers.authorization, 'Qiniu');

  // The clock offset moves what counts as skewed.
  await emu.control('POST', '/clock', { offsetSeconds: 3600 });
  const skewed = await send({ path: '/v2/bucketInfo?bucket=photos', xQiniu: { 'X-Qiniu-Date': qiniuDate() } });
  assert.equal(skewed.status, 403);
});

test('batch: per-operation results and the 298 status', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'src', region: 'z0' });
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'dst', region: 'z0' });
  for (const k of ['a', 'b', 'c']) await emu.control('PUT', `/objects?bucket=src&key=${k}`, Buffer.from(k));
  await emu.control('PUT', '/objects?bucket=dst&key=b', Buffer.from('old'));
  const host = `rs-z0.kodo.localhost:${emu.port}`;
  const batch = (ops) => signedBatch(emu, acct, host, ops);
  const r = await batch([
    `/move/${entry('src', 'a')}/${entry('dst', 'a')}/force/false`,
    `/copy/${entry('src', 'b')}/${entry('dst', 'b')}/force/false`,
    `/copy/${entry('src', 'b')}/${entry('dst', 'b')}/force/true`,
    `/delete/${entry('src', 'gone')}`,
    `/move/${entry('src', 'c')}/${entry('nobucket', 'c')}/force/true`,
  ]);
  assert.equal(r.status, 298);
  assert.deepEqual(r.json.map((x) => x.code), [200, 614, 200, 612, 631]);
  assert.deepEqual(r.json[1].data, { error: 'file exists' });
  assert.deepEqual(r.json[3].data, { error: 'no such file or directory' });
  const dst = await emu.control('GET', '/objects?bucket=dst');
  assert.deepEqual(dst.map((o) => [o.key, o.fsize]), [['a', 1], ['b', 1]]);
  const src = await emu.control('GET', '/objects?bucket=src');
  assert.deepEqual(src.map((o) => o.key), ['b', 'c']);

  const ok = await batch([`/delete/${entry('src', 'c')}`]);
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.json, [{ code: 200 }]);

  const tooMany = await batch(Array.from({ length: 1001 }, (_, i) => `/delete/${entry('src', `k${i}`)}`));
  assert.equal(tooMany.status, 400);
});

test('chgm: changes the type only, with the usual signature and 612 for a missing key', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'docs', region: 'z0' });
  await emu.control('PUT', '/objects?bucket=docs&key=a.txt', Buffer.from('hello'));
  const host = `rs-z0.kodo.localhost:${emu.port}`;
  const b64 = (s) => Buffer.from(s).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  const chgm = (key, mime, signAs = acct) => {
    const path = `/chgm/${entry('docs', key)}/mime/${b64(mime)}`;
    return emu.request({ host, method: 'POST', path, headers: { Authorization: signManagement(signAs, { method: 'POST', path, host }) } });
  };
  const cases = [
    { name: 'changed', key: 'a.txt', mime: 'text/markdown', status: 200 },
    { name: 'wrong secret key', key: 'a.txt', mime: 'image/png', signAs: { ak: acct.ak, sk: 'guess' }, status: 401, error: 'bad token' },
    { name: 'missing key', key: 'nope.txt', mime: 'text/plain', status: 612, error: 'no such file or directory' },
    { name: 'empty type: the service detects it', key: 'a.txt', mime: '', status: 200, after: 'text/plain' },
    { name: 'a control character', key: 'a.txt', mime: 'text/plain\n', status: 400, error: 'invalid mime type' },
    { name: 'a leading space', key: 'a.txt', mime: ' text/plain', status: 400, error: 'invalid mime type' },
    { name: 'with a parameter', key: 'a.txt', mime: 'text/markdown; charset=utf-8', status: 200 },
  ];
  for (const c of cases) {
    const r = await chgm(c.key, c.mime, c.signAs);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
    if (c.after) assert.equal((await emu.control('GET', '/objects?bucket=docs'))[0].mimeType, c.after, c.name);
  }
  const [obj] = await emu.control('GET', '/objects?bucket=docs');
  assert.equal(obj.mimeType, 'text/markdown; charset=utf-8', 'only the signed, well-formed changes took effect');
  assert.equal(obj.fsize, 5);
});
