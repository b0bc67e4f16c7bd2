'use strict';
// The emulator as the service's own SDKs read it. The client below is written from the
// service's public documentation (region query v4, the "Qiniu" management signature, the
// bucket domain list, the object operations chtype, restoreAr, deleteAfterDays, lifecycle,
// chgm and stat), not from tarnwick's code nor from the emulator's.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const http = require('http');
const { startEmulator } = require('./helpers');

const acct = { ak: 'sdk-ak', sk: 'sdk-sk' };

function docClient(address, port, { ak, sk }) {
  const urlsafe = (b) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  function send(method, host, path, { sign = false, body = '' } = {}) {
    const headers = { Host: host, 'Content-Type': 'application/x-www-form-urlencoded' };
    if (sign) {
      // "<Method> <Path>?<Query>\nHost: <Host>\nContent-Type: <type>\n\n<body>"
      const data = `${method} ${path}\nHost: ${host}\nContent-Type: ${headers['Content-Type']}\n\n${body}`;
      headers.Authorization = `Qiniu ${ak}:${urlsafe(crypto.createHmac('sha1', sk).update(data).digest())}`;
    }
    return new Promise((resolve, reject) => {
      const req = http.request({ host: address, port, method, path, headers }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const body = Buffer.concat(chunks).toString();
          let json = null;
          try { json = JSON.parse(body || 'null'); } catch { /* a download */ }
          resolve({ status: res.statusCode, json, body, headers: res.headers });
        });
      });
      req.on('error', reject);
      req.end(body);
    });
  }
  // EncodedEntryURI: URL-safe Base64 of "<bucket>:<key>"; every value in a path likewise.
  const encoded = (text) => urlsafe(Buffer.from(text));
  const entry = (bucket, key) => encoded(`${bucket}:${key}`);
  const op = {
    chtype: (bucket, key, type) => `/chtype/${entry(bucket, key)}/type/${type}`,
    restoreAr: (bucket, key, days) => `/restoreAr/${entry(bucket, key)}/freezeAfterDays/${days}`,
    deleteAfterDays: (bucket, key, days) => `/deleteAfterDays/${entry(bucket, key)}/${days}`,
    // stages: {toIAAfterDays, toArchiveIRAfterDays, toArchiveAfterDays, toDeepArchiveAfterDays, deleteAfterDays}
    lifecycle: (bucket, key, stages) => `/lifecycle/${entry(bucket, key)}${Object.entries(stages).map(([k, v]) => `/${k}/${v}`).join('')}`,
    // parts: {mime, meta: {name: value}, cacheControl, contentDisposition, cond}
    chgm: (bucket, key, { mime, meta = {}, cond, ...headers }) => {
      let p = `/chgm/${entry(bucket, key)}`;
      if (mime !== undefined) p += `/mime/${encoded(mime)}`;
      for (const [k, v] of Object.entries(meta)) p += `/x-qn-meta-${k}/${encoded(v)}`;
      for (const [k, v] of Object.entries(headers)) p += `/${k}/${encoded(v)}`;
      if (cond !== undefined) p += `/cond/${encoded(cond)}`;
      return p;
    },
    stat: (bucket, key) => `/stat/${entry(bucket, key)}`,
  };
  return {
    query: (ucHost, bucket) => send('GET', ucHost, `/v4/query?ak=${ak}&bucket=${bucket}`),
    domains: (ucHost, bucket, method) => send(method, ucHost, `/v3/domains?tbl=${bucket}`, { sign: true }),
    op,
    rs: (rsHost, path) => send(path.startsWith('/stat/') ? 'GET' : 'POST', rsHost, path, { sign: true }),
    // "op=<op>&op=<op>…" as a form body, which the signature covers
    batch: (rsHost, ops) => send('POST', rsHost, '/batch', { sign: true, body: ops.map((o) => `op=${encodeURIComponent(o)}`).join('&') }),
    download: (domain, key) => send('GET', domain, `/${encodeURIComponent(key)}`),
  };
}

async function emulatorWith(t, args) {
  const emu = await startEmulator(args);
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'sdk-z0', region: 'z0' });
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'sdk-z1', region: 'z1' });
  return emu;
}

const SERVICES = ['up', 'io', 'io_src', 'rs', 'rsf', 'api', 'uc', 's3'];

test('every v4 region entry names all services, s3 with its region alias; /v3/domains takes POST', async (t) => {
  const emu = await emulatorWith(t, []);
  const client = docClient('127.0.0.1', emu.port, acct);
  const uc = `uc.kodo.localhost:${emu.port}`;
  for (const [bucket, region] of [['sdk-z0', 'z0'], ['sdk-z1', 'z1']]) {
    const r = await client.query(uc, bucket);
    assert.equal(r.status, 200);
    for (const entry of r.json.hosts) {
      for (const s of SERVICES) assert.ok(Array.isArray(entry[s] && entry[s].domains) && entry[s].domains.length > 0, `${bucket}: ${s}`);
      assert.equal(entry.s3.region_alias, region);
    }
  }
  for (const method of ['GET', 'POST']) {
    const r = await client.domains(uc, 'sdk-z0', method);
    assert.equal(r.status, 200, method);
    assert.equal(r.json[0].domain, `sdk-z0.z0.kodo.localhost:${emu.port}`);
  }
});

test('on port 80 region answers and domain lists name hosts without the port', async (t) => {
  // a loopback address of its own, so that no other listener on port 80 is in the way
  const address = `127.${1 + crypto.randomInt(250)}.${crypto.randomInt(250)}.${1 + crypto.randomInt(250)}`;
  let emu;
  try {
    emu = await emulatorWithBind(t, address);
  } catch (e) {
    t.skip(`port 80 is not available here: ${e.message}`);
    return;
  }
  const client = docClient(address, 80, acct);
  const r = await client.query('uc.kodo.localhost', 'sdk-z1');
  assert.equal(r.status, 200);
  const hosts = SERVICES.flatMap((s) => [...r.json.hosts[0][s].domains, ...(r.json.hosts[0][s].old || [])]);
  assert.ok(hosts.length >= SERVICES.length);
  for (const h of hosts) assert.doesNotMatch(h, /:\d+$/, h);
  const d = await client.domains('uc.kodo.localhost', 'sdk-z1', 'POST');
  assert.equal(d.status, 200);
  assert.equal(d.json[0].domain, 'sdk-z1.z1.kodo.localhost');
  assert.equal(emu.info.port, 80);
});

// The control API of helpers talks to 127.0.0.1; this emulator listens elsewhere, so it is
// set up through its --config file instead.
async function emulatorWithBind(t, address) {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sdk-compat-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const config = path.join(dir, 'config.json');
  fs.writeFileSync(config, JSON.stringify({
    accounts: [acct],
    buckets: [{ ak: acct.ak, name: 'sdk-z1', private: false, region: 'z1' }],
  }));
  const emu = await startEmulator(['--port', '80', '--bind', address, '--config', config]);
  t.after(() => emu.stop());
  return emu;
}

// The dates stat shows: upload time plus the days, moved on to the next midnight in China
// Standard Time, as Unix seconds.
function lifecycleDate(putTime, days) {
  const cst = new Date(Math.floor(putTime / 1e4) + (8 * 3600 + days * 86400) * 1e3);
  return Date.UTC(cst.getUTCFullYear(), cst.getUTCMonth(), cst.getUTCDate() + 1) / 1e3 - 8 * 3600;
}

test('storage class, restore, expiry, lifecycle and metadata as the documentation describes them', async (t) => {
  const emu = await emulatorWith(t, []);
  await emu.control('PUT', '/objects?bucket=sdk-z0&key=report.txt', Buffer.from('numbers'));
  await emu.control('PUT', '/objects?bucket=sdk-z0&key=old/tape.bin&type=2', Buffer.from('cold bytes'));
  await emu.control('PUT', '/objects?bucket=sdk-z0&key=old/deep.bin&type=3', Buffer.from('colder'));
  await emu.control('POST', '/restore-delay', { seconds: 300 });
  const client = docClient('127.0.0.1', emu.port, acct);
  const rs = `rs-z0.kodo.localhost:${emu.port}`;
  const domain = `sdk-z0.z0.kodo.localhost:${emu.port}`;
  const { op } = client;
  const stat = async (key) => (await client.rs(rs, op.stat('sdk-z0', key))).json;

  // chtype: 1 is infrequent access; the same class again is refused with the documented text
  assert.equal((await client.rs(rs, op.chtype('sdk-z0', 'report.txt', 1))).status, 200);
  assert.equal((await stat('report.txt')).type, 1);
  assert.deepEqual((await client.rs(rs, op.chtype('sdk-z0', 'report.txt', 1))).json, { error: 'already in line stat' });
  // an archived object changes class only once restored
  assert.equal((await client.rs(rs, op.chtype('sdk-z0', 'old/tape.bin', 0))).status, 403);

  // restoreAr: restoreStatus 1 while restoring, 2 once restored; only then can it be read
  assert.equal((await client.rs(rs, op.restoreAr('sdk-z0', 'old/tape.bin', 1))).status, 200);
  assert.equal((await stat('old/tape.bin')).restoreStatus, 1);
  assert.equal((await client.download(domain, 'old/tape.bin')).status, 403);
  assert.deepEqual((await client.rs(rs, op.restoreAr('sdk-z0', 'report.txt', 1))).json, { error: 'operation only allowed for archive or deep archive' });
  assert.deepEqual((await client.rs(rs, op.restoreAr('sdk-z0', 'old/tape.bin', 8))).json, { error: 'invalid freeze after days' });
  await emu.control('POST', '/clock', { advanceSeconds: 300 });
  assert.equal((await stat('old/tape.bin')).restoreStatus, 2);
  assert.equal((await client.download(domain, 'old/tape.bin')).body, 'cold bytes');
  assert.deepEqual((await client.rs(rs, op.restoreAr('sdk-z0', 'old/tape.bin', 1))).json, { error: 'archive already restored' });

  // deleteAfterDays and lifecycle: dates counted from the upload time; 0 leaves a stage as it
  // is in lifecycle, -1 cancels it; deleteAfterDays 0 cancels the expiry
  const putTime = (await stat('report.txt')).putTime;
  assert.equal((await client.rs(rs, op.deleteAfterDays('sdk-z0', 'report.txt', 30))).status, 200);
  assert.equal((await stat('report.txt')).expiration, lifecycleDate(putTime, 30));
  assert.equal((await client.rs(rs, op.lifecycle('sdk-z0', 'report.txt', {
    toIAAfterDays: -1, toArchiveIRAfterDays: 40, toArchiveAfterDays: 60, toDeepArchiveAfterDays: 0, deleteAfterDays: 0,
  }))).status, 200);
  const dated = await stat('report.txt');
  assert.equal(dated.transitionToArchiveIR, lifecycleDate(putTime, 40));
  assert.equal(dated.transitionToARCHIVE, lifecycleDate(putTime, 60));
  assert.equal(dated.transitionToDeepArchive, undefined);
  assert.equal(dated.expiration, lifecycleDate(putTime, 30));
  assert.equal((await client.rs(rs, op.deleteAfterDays('sdk-z0', 'report.txt', 0))).status, 200);
  assert.equal((await stat('report.txt')).expiration, undefined);

  // chgm: type, x-qn-meta-* and download headers; stat answers x-qn-meta, a download the headers
  assert.equal((await client.rs(rs, op.chgm('sdk-z0', 'report.txt', {
    mime: 'text/plain;charset=utf-8', meta: { author: 'li lei', 'review-state': 'done' }, contentDisposition: 'inline', cacheControl: 'max-age=60',
  }))).status, 200);
  assert.deepEqual((await stat('report.txt'))['x-qn-meta'], { author: 'li lei', 'review-state': 'done' });
  const got = await client.download(domain, 'report.txt');
  assert.equal(got.status, 200);
  assert.equal(got.headers['x-qn-meta-author'], 'li lei');
  assert.equal(got.headers['x-qn-meta-review-state'], 'done');
  assert.equal(got.headers['content-disposition'], 'inline');
  assert.equal(got.headers['cache-control'], 'max-age=60');
  assert.equal(got.headers['content-type'], 'text/plain;charset=utf-8');
  // a condition on the file that does not hold leaves it unchanged
  const refused = await client.rs(rs, op.chgm('sdk-z0', 'report.txt', { meta: { author: 'han mei' }, cond: `fsize=${999}` }));
  assert.notEqual(refused.status, 200);
  assert.equal((await stat('report.txt'))['x-qn-meta'].author, 'li lei');

  // every operation in one batch, answered one by one
  const r = await client.batch(rs, [
    op.chtype('sdk-z0', 'old/deep.bin', 0),
    op.restoreAr('sdk-z0', 'old/deep.bin', 3),
    op.deleteAfterDays('sdk-z0', 'old/tape.bin', 100),
    op.lifecycle('sdk-z0', 'old/tape.bin', { toDeepArchiveAfterDays: 200 }),
    op.chgm('sdk-z0', 'old/tape.bin', { meta: { shelf: 'b7' } }),
    op.stat('sdk-z0', 'old/tape.bin'),
  ]);
  assert.equal(r.status, 298);
  assert.deepEqual(r.json.slice(0, 5).map((x) => x.code), [403, 200, 200, 200, 200]);
  assert.equal(r.json[5].data.type, 2);
  assert.deepEqual(r.json[5].data['x-qn-meta'], { shelf: 'b7' });
  assert.ok(r.json[5].data.expiration > r.json[5].data.putTime / 1e7);
  assert.ok(r.json[5].data.transitionToDeepArchive > r.json[5].data.expiration - 200 * 86400);
  assert.equal((await stat('old/deep.bin')).restoreStatus, 1);
});
