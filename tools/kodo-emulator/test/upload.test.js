'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const zlib = require('zlib');
const { startEmulator, b64url, hmac, uploadToken, qetag, multipart } = require('./helpers');

const acct = { ak: 'up-ak', sk: 'up-sk' };
const MiB = 1024 * 1024;

async function fixture(t) {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'docs', region: 'z1' });
  return emu;
}

test('form upload', async (t) => {
  const emu = await fixture(t);
  const host = `up-z1.kodo.localhost:${emu.port}`;
  const content = Buffer.from('edited text\n');
  const crc = String(zlib.crc32(content));
  const post = (fields, file = content, h = host) => {
    const m = multipart(fields, file);
    return emu.request({ host: h, method: 'POST', path: '/', headers: { 'Content-Type': m.contentType }, body: m.body, tls: true });
  };
  const past = Math.floor(Date.now() / 1000) - 10;
  const cases = [
    { name: 'key token crc32', fields: [['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs:a/b.txt')], ['crc32', crc]], status: 200 },
    { name: 'bucket scope, no key: the hash is the key', fields: [['token', uploadToken(acct, 'docs')]], file: Buffer.from('nokey'), status: 200, key: qetag(Buffer.from('nokey')) },
    { name: 'empty content, no crc32', fields: [['key', 'folder/'], ['token', uploadToken(acct, 'docs:folder/')]], file: Buffer.alloc(0), status: 200 },
    { name: 'wrong crc32', fields: [['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs:a/b.txt')], ['crc32', String((Number(crc) + 1) >>> 0)]], status: 406 },
    { name: 'token scoped to another key', fields: [['key', 'a/c.txt'], ['token', uploadToken(acct, 'docs:a/b.txt')]], status: 403, error: "key doesn't match scope" },
    { name: 'expired token', fields: [['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs:a/b.txt', past)]], status: 401, error: 'token out of date' },
    { name: 'forged token', fields: [['key', 'a/b.txt'], ['token', uploadToken({ ak: acct.ak, sk: 'wrong' }, 'docs:a/b.txt')]], status: 401, error: 'bad token' },
    { name: 'no token', fields: [['key', 'a/b.txt']], status: 401, error: 'token not specified' },
    { name: 'unknown bucket', fields: [['key', 'k'], ['token', uploadToken(acct, 'nope:k')]], status: 631, error: 'no such bucket' },
    { name: 'up host of the other region', fields: [['key', 'k'], ['token', uploadToken(acct, 'docs:k')]], h: `up-z0.kodo.localhost:${emu.port}`, status: 400 },
    { name: 'key over 750 bytes', fields: [['key', 'k'.repeat(751)], ['token', uploadToken(acct, `docs:${'k'.repeat(751)}`)]], status: 400 },
  ];
  for (const c of cases) {
    const file = c.file || content;
    const r = await post(c.fields, file, c.h);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
    if (c.status === 200) {
      assert.equal(r.json.hash, qetag(file), c.name);
      if (c.key) assert.equal(r.json.key, c.key, c.name);
    }
  }
  const objs = await emu.control('GET', '/objects?bucket=docs');
  const byKey = Object.fromEntries(objs.map((o) => [o.key, o]));
  assert.equal(byKey['a/b.txt'].fsize, content.length);
  assert.equal(byKey['a/b.txt'].mimeType, 'text/plain');
  assert.equal(byKey['folder/'].fsize, 0);
  assert.equal(byKey['folder/'].hash, 'Fto5o-5ea0sNMlW_75VgGJCv2AcJ');

  // A bucket-wide token may add keys but not replace one with other content.
  const again = await post([['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs')]], Buffer.from('other'));
  assert.equal(again.status, 614);
  const same = await post([['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs')]], content);
  assert.equal(same.status, 200);
  const overwrite = await post([['key', 'a/b.txt'], ['token', uploadToken(acct, 'docs:a/b.txt')]], Buffer.from('other'));
  assert.equal(overwrite.status, 200);
});

test('resumable upload v2', async (t) => {
  const emu = await fixture(t);
  const host = `up-z1.kodo.localhost:${emu.port}`;
  const key = 'big/file.bin';
  const token = uploadToken(acct, 'docs');
  const base = `/buckets/docs/objects/${b64url(key)}/uploads`;
  const call = (method, path, body, headers = {}) => emu.request({
    host, method, path, body, headers: { Authorization: `UpToken ${token}`, ...headers },
  });
  const md5 = (b) => crypto.createHash('md5').update(b).digest('hex');
  const data = crypto.randomBytes(9 * MiB + 123);
  const parts = [data.subarray(0, 4 * MiB), data.subarray(4 * MiB, 8 * MiB), data.subarray(8 * MiB)];

  const init = await call('POST', base);
  assert.equal(init.status, 200);
  const { uploadId, expireAt } = init.json;
  assert.ok(Math.abs(expireAt - (Date.now() / 1000 + 7 * 86400)) < 60);

  const etags = [];
  // Sent out of order, as parallel part uploads finish.
  for (const n of [3, 1, 2]) {
    const r = await call('PUT', `${base}/${uploadId}/${n}`, parts[n - 1], { 'Content-MD5': md5(parts[n - 1]), 'Content-Type': 'application/octet-stream' });
    assert.equal(r.status, 200, String(r.body));
    assert.equal(r.json.md5, md5(parts[n - 1]));
    etags[n] = r.json.etag;
  }

  const refusals = [
    { name: 'wrong Content-MD5', method: 'PUT', path: `${base}/${uploadId}/1`, body: parts[0], headers: { 'Content-MD5': md5(Buffer.from('x')) }, status: 406 },
    { name: 'part number 0', method: 'PUT', path: `${base}/${uploadId}/0`, body: 'x', status: 400 },
    { name: 'part number 10001', method: 'PUT', path: `${base}/${uploadId}/10001`, body: 'x', status: 400 },
    { name: 'unknown upload id', method: 'PUT', path: `${base}/0123456789abcdef/1`, body: 'x', status: 612, error: 'no such uploadId' },
    { name: 'unsorted parts', method: 'POST', path: `${base}/${uploadId}`, body: JSON.stringify({ parts: [{ partNumber: 2, etag: etags[2] }, { partNumber: 1, etag: etags[1] }] }), status: 400 },
    { name: 'wrong etag', method: 'POST', path: `${base}/${uploadId}`, body: JSON.stringify({ parts: [{ partNumber: 1, etag: 'nope' }] }), status: 400 },
    { name: 'no parts', method: 'POST', path: `${base}/${uploadId}`, body: JSON.stringify({ parts: [] }), status: 400 },
  ];
  for (const c of refusals) {
    const r = await call(c.method, c.path, c.body, c.headers);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
  }

  const done = await call('POST', `${base}/${uploadId}`, JSON.stringify({
    parts: [1, 2, 3].map((n) => ({ partNumber: n, etag: etags[n] })),
  }), { 'Content-Type': 'application/json' });
  assert.equal(done.status, 200, String(done.body));
  assert.deepEqual(done.json, { hash: qetag(data), key });
  const bytes = await emu.control('GET', `/objects?bucket=docs&key=${encodeURIComponent(key)}`);
  assert.ok(Buffer.compare(bytes, data) === 0);

  const reused = await call('PUT', `${base}/${uploadId}/1`, 'x');
  assert.equal(reused.status, 612, 'a completed upload id is gone');

  // Small parts before the last are refused at completion.
  const id2 = (await call('POST', `/buckets/docs/objects/${b64url('small')}/uploads`)).json.uploadId;
  const small = [];
  for (const n of [1, 2]) {
    small[n] = (await call('PUT', `/buckets/docs/objects/${b64url('small')}/uploads/${id2}/${n}`, Buffer.alloc(1000))).json.etag;
  }
  const tooSmall = await call('POST', `/buckets/docs/objects/${b64url('small')}/uploads/${id2}`,
    JSON.stringify({ parts: [{ partNumber: 1, etag: small[1] }, { partNumber: 2, etag: small[2] }] }));
  assert.equal(tooSmall.status, 400);

  // Upload ids live seven days by the emulator's clock.
  const id3 = (await call('POST', base)).json.uploadId;
  await emu.control('POST', '/clock', { offsetSeconds: 7 * 86400 + 60 });
  const expiredToken = await call('PUT', `${base}/${id3}/1`, 'x');
  assert.equal(expiredToken.status, 401, 'the hour-long token ran out first');
  const late = await emu.request({
    host, method: 'PUT', path: `${base}/${id3}/1`, body: 'x',
    headers: { Authorization: `UpToken ${uploadToken(acct, 'docs', Math.floor(Date.now() / 1000) + 8 * 86400)}` },
  });
  assert.equal(late.status, 612);
  await emu.control('POST', '/clock', { offsetSeconds: 0 });

  const scoped = await emu.request({
    host, method: 'POST', path: `/buckets/docs/objects/${b64url('other')}/uploads`,
    headers: { Authorization: `UpToken ${uploadToken(acct, 'docs:mine')}` },
  });
  assert.equal(scoped.status, 403);
  const noToken = await emu.request({ host, method: 'POST', path: base });
  assert.equal(noToken.status, 401);
});

// A token with policy members beside scope and deadline.
function policyToken({ ak, sk }, policy) {
  const encoded = b64url(JSON.stringify({ deadline: Math.floor(Date.now() / 1000) + 3600, ...policy }));
  return `${ak}:${hmac(sk, encoded)}:${encoded}`;
}

test('add-only rules per upload kind: scope and insertOnly', async (t) => {
  const emu = await fixture(t);
  const host = `up-z1.kodo.localhost:${emu.port}`;
  const original = Buffer.from('the user\'s text\n');
  const form = async (key, token, content) => {
    const m = multipart([['key', key], ['token', token]], content);
    return emu.request({ host, method: 'POST', path: '/', headers: { 'Content-Type': m.contentType }, body: m.body, tls: true });
  };
  const resumable = async (key, token, content) => {
    const base = `/buckets/docs/objects/${b64url(key)}/uploads`;
    const headers = { Authorization: `UpToken ${token}` };
    const init = await emu.request({ host, method: 'POST', path: base, headers });
    assert.equal(init.status, 200, String(init.body));
    const part = await emu.request({ host, method: 'PUT', path: `${base}/${init.json.uploadId}/1`, headers, body: content });
    assert.equal(part.status, 200, String(part.body));
    return emu.request({
      host, method: 'POST', path: `${base}/${init.json.uploadId}`, headers,
      body: JSON.stringify({ parts: [{ partNumber: 1, etag: part.json.etag }] }),
    });
  };
  const kinds = { form, resumable };
  // replaces: whether an existing key with other content is replaced (else 614 file exists).
  const cases = [
    { kind: 'form', policy: (k) => ({ scope: 'docs' }), replaces: false },
    { kind: 'resumable', policy: (k) => ({ scope: 'docs' }), replaces: true },
    { kind: 'form', policy: (k) => ({ scope: 'docs', insertOnly: 1 }), replaces: false },
    { kind: 'resumable', policy: (k) => ({ scope: 'docs', insertOnly: 1 }), replaces: false },
    { kind: 'form', policy: (k) => ({ scope: `docs:${k}` }), replaces: true },
    { kind: 'resumable', policy: (k) => ({ scope: `docs:${k}` }), replaces: true },
    { kind: 'form', policy: (k) => ({ scope: `docs:${k}`, insertOnly: 1 }), replaces: false },
    { kind: 'resumable', policy: (k) => ({ scope: `docs:${k}`, insertOnly: 1 }), replaces: false },
    { kind: 'resumable', policy: (k) => ({ scope: 'docs', insertOnly: 0 }), replaces: true },
    { kind: 'form', policy: (k) => ({ scope: `docs:${k}`, insertOnly: 0 }), replaces: true },
  ];
  let n = 0;
  for (const c of cases) {
    const name = `${c.kind} ${JSON.stringify(c.policy('K'))}`;
    const key = `case${n++}.txt`;
    await emu.control('PUT', `/objects?bucket=docs&key=${key}`, original);
    const token = policyToken(acct, c.policy(key));
    const other = await kinds[c.kind](key, token, Buffer.from('other content'));
    const stored = await emu.control('GET', `/objects?bucket=docs&key=${key}`);
    if (c.replaces) {
      assert.equal(other.status, 200, `${name}: ${other.body}`);
      assert.equal(String(stored), 'other content', name);
    } else {
      assert.equal(other.status, 614, `${name}: ${other.body}`);
      assert.deepEqual(other.json, { error: 'file exists' }, name);
      assert.equal(Buffer.compare(stored, original), 0, `${name}: the existing object keeps its content`);
    }
    // The same content under the same key is accepted by every policy.
    const same = await kinds[c.kind](key, policyToken(acct, c.policy(key)), Buffer.from(stored));
    assert.equal(same.status, 200, `${name}, same content: ${same.body}`);
    // A new key is added by every policy.
    const fresh = `${key}.new`;
    const added = await kinds[c.kind](fresh, policyToken(acct, c.policy(fresh)), Buffer.from('new'));
    assert.equal(added.status, 200, `${name}, new key: ${added.body}`);
  }
});
