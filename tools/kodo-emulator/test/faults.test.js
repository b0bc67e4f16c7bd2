'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('http');
const { startEmulator } = require('./helpers');

test('injected faults', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', { ak: 'f-ak', sk: 'f-sk' });
  await emu.control('POST', '/buckets', { ak: 'f-ak', name: 'fb', region: 'z0' });
  await emu.control('PUT', '/objects?bucket=fb&key=big', Buffer.alloc(100000, 7));
  const uc = `uc.kodo.localhost:${emu.port}`;
  const query = '/v4/query?ak=f-ak&bucket=fb';

  await emu.control('POST', '/faults', { host: 'uc.kodo.localhost', path: '/v4/query', kind: 'status', status: 503, count: 2 });
  await emu.control('POST', '/faults', { host: 'uc2.kodo.localhost', path: '*', kind: 'noReqid' });
  await emu.control('POST', '/faults', { host: 'uc3.kodo.localhost', path: '*', kind: 'status', status: 599, body: 'plain text', contentType: 'text/plain' });
  const seq = [];
  for (let i = 0; i < 3; i++) seq.push(await emu.request({ host: uc, path: query }));
  assert.deepEqual(seq.map((r) => r.status), [503, 503, 200]);
  assert.ok(seq[0].headers['x-reqid'] && seq[0].json.error);
  const noReqid = await emu.request({ host: `uc2.kodo.localhost:${emu.port}`, path: query });
  assert.equal(noReqid.status, 200);
  assert.equal(noReqid.headers['x-reqid'], undefined);
  assert.equal(noReqid.headers['x-log'], undefined);
  const custom = await emu.request({ host: `uc3.kodo.localhost:${emu.port}`, path: query });
  assert.deepEqual([custom.status, custom.headers['content-type'], custom.body.toString()], [599, 'text/plain', 'plain text']);

  await emu.control('POST', '/faults', { host: '*', path: '/v4/', kind: 'reset' });
  await assert.rejects(emu.request({ host: uc, path: query }), /ECONNRESET|socket hang up/);

  await emu.control('POST', '/faults', { host: 'fb.z0.kodo.localhost', path: '/big', kind: 'truncate' });
  const cut = await new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port: emu.port, path: '/big', headers: { Host: `fb.z0.kodo.localhost:${emu.port}` } }, (res) => {
      let n = 0;
      res.on('data', (c) => { n += c.length; });
      res.on('aborted', () => resolve({ n, len: res.headers['content-length'], aborted: true }));
      res.on('end', () => resolve({ n, len: res.headers['content-length'], aborted: false }));
      res.on('error', () => {});
    });
  });
  assert.deepEqual(cut, { n: 50000, len: '100000', aborted: true });

  await emu.control('POST', '/faults', { host: 'fb.z0.kodo.localhost', path: '*', kind: 'stall' });
  const stalled = await new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: emu.port, path: '/big', headers: { Host: `fb.z0.kodo.localhost:${emu.port}` } }, (res) => {
      res.on('data', () => resolve('data'));
      req.setTimeout(300, () => { req.destroy(); resolve(`timed out after status ${res.statusCode}`); });
    });
    req.on('error', () => {});
  });
  assert.equal(stalled, 'timed out after status 200');

  await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'delay', delayMs: 200 });
  const t0 = Date.now();
  assert.equal((await emu.request({ host: uc, path: query })).status, 200);
  assert.ok(Date.now() - t0 >= 190);

  // A seeded storm hits about the asked share of requests, and again the same ones.
  const storm = async () => {
    await emu.control('DELETE', '/faults');
    await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'status', status: 500, count: 1000, probability: 0.3, seed: 42 });
    const s = [];
    for (let i = 0; i < 40; i++) s.push((await emu.request({ host: uc, path: query })).status);
    return s;
  };
  const first = await storm();
  const hits = first.filter((s) => s === 500).length;
  assert.ok(hits > 4 && hits < 20, `hits ${hits}`);
  assert.deepEqual(await storm(), first);
  await emu.control('DELETE', '/faults');

  const log = await emu.control('GET', '/log');
  assert.deepEqual(log.slice(0, 6).map((e) => [e.host, e.status, e.fault]), [
    ['uc.kodo.localhost', 503, 'status'], ['uc.kodo.localhost', 503, 'status'], ['uc.kodo.localhost', 200, null],
    ['uc2.kodo.localhost', 200, 'noReqid'], ['uc3.kodo.localhost', 599, 'status'], ['uc.kodo.localhost', null, 'reset'],
  ]);
  await emu.control('DELETE', '/log');
  assert.deepEqual(await emu.control('GET', '/log'), []);

  // Rules that lose their draw leave the request to the next one: a mixed storm, counted.
  const before = await emu.control('GET', '/faults');
  await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'status', status: 503, count: 1000, probability: 0.25, seed: 7 });
  await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'noReqid', count: 1000, probability: 0.25, seed: 8 });
  const mixed = [];
  for (let i = 0; i < 60; i++) {
    const r = await emu.request({ host: uc, path: query });
    mixed.push(r.status === 503 ? 'status' : r.headers['x-reqid'] === undefined ? 'noReqid' : null);
  }
  await emu.control('DELETE', '/faults');
  const counts = await emu.control('GET', '/faults');
  const fired = (await emu.control('GET', '/log')).map((e) => e.fault);
  assert.deepEqual(fired, mixed);
  const hit = (k) => mixed.filter((m) => m === k).length;
  assert.ok(hit('status') > 5 && hit('noReqid') > 5, `status ${hit('status')}, noReqid ${hit('noReqid')}`);
  assert.equal(counts.rules, 0);
  assert.equal(counts.injected - before.injected, hit('status') + hit('noReqid'));
  assert.equal(counts.byKind.noReqid - before.byKind.noReqid, hit('noReqid'));

  await emu.control('POST', '/reset');
  assert.equal((await emu.request({ host: uc, path: query })).status, 631);
  assert.equal((await emu.control('GET', '/faults')).injected, 0);

  const noToken = await emu.request({ host: uc, method: 'POST', path: '/__emulator/reset' });
  assert.equal(noToken.status, 401);
});
