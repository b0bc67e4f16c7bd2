'use strict';
// The emulator as the service's own SDKs read it. The client below is written from the
// service's public documentation (region query v4, the "Qiniu" management signature, the
// bucket domain list), not from tarnwick's code nor from the emulator's.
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
        res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(Buffer.concat(chunks).toString() || 'null') }));
      });
      req.on('error', reject);
      req.end(body);
    });
  }
  return {
    query: (ucHost, bucket) => send('GET', ucHost, `/v4/query?ak=${ak}&bucket=${bucket}`),
    domains: (ucHost, bucket, method) => send(method, ucHost, `/v3/domains?tbl=${bucket}`, { sign: true }),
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
