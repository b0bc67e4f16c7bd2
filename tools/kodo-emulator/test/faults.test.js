'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('http');
const { startEmulator, entry, signManagement } = require('./helpers');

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

// What a fault-position sweep needs: a fault at the Nth matching request, an answer lost after
// the work was done, and pages short throughout without a rule that shadows the others.
test('position faults, lost answers and a standing page size', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  const acct = { ak: 'p-ak', sk: 'p-sk' };
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'pb', region: 'z0' });
  for (const k of ['a', 'b', 'c', 'd', 'e']) await emu.control('PUT', `/objects?bucket=pb&key=${k}`, Buffer.from(k));
  const uc = `uc.kodo.localhost:${emu.port}`;
  const query = '/v4/query?ak=p-ak&bucket=pb';
  const statuses = async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) out.push((await emu.request({ host: uc, path: query })).status);
    return out;
  };

  await emu.control('POST', '/faults', { host: '*', path: '/v4/', kind: 'status', status: 503, after: 2, count: 2 });
  assert.deepEqual(await statuses(5), [200, 200, 503, 503, 200]);

  // A rule still letting requests pass leaves them to the rules after it; "skip" is "after".
  await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'status', status: 500, skip: 1 });
  await emu.control('POST', '/faults', { host: '*', path: '*', kind: 'status', status: 502 });
  assert.deepEqual(await statuses(3), [502, 500, 200]);
  // A rule naming a query text takes only the requests whose query holds it.
  await emu.control('POST', '/faults', { host: '*', path: '/v4/', query: 'bucket=other', kind: 'status', status: 503 });
  assert.deepEqual(await statuses(1), [200]);
  assert.equal((await emu.request({ host: uc, path: '/v4/query?ak=p-ak&bucket=other' })).status, 503);
  await emu.control('DELETE', '/faults');

  for (const bad of [{ after: -1 }, { after: 1.5 }, { after: 1, skip: 1 }]) {
    await assert.rejects(emu.control('POST', '/faults', { host: '*', path: '*', kind: 'reset', ...bad }), /400/);
  }

  // A lost answer: the delete is carried out, the connection closes with nothing sent.
  const rs = `rs-z0.kodo.localhost:${emu.port}`;
  const del = (key) => {
    const path = `/delete/${entry('pb', key)}`;
    return emu.request({ host: rs, method: 'POST', path, headers: { Authorization: signManagement(acct, { method: 'POST', path, host: rs }) } });
  };
  await emu.control('DELETE', '/log');
  await emu.control('POST', '/faults', { host: 'rs-z0.kodo.localhost', path: '/delete/', kind: 'drop', after: 1 });
  assert.equal((await del('a')).status, 200);
  await assert.rejects(del('b'), /socket hang up|ECONNRESET/);
  assert.equal((await del('b')).status, 612, 'the lost delete had been carried out');
  const log = await emu.control('GET', '/log');
  assert.deepEqual(log.map((e) => [e.path.split('/')[1], e.status, e.fault]),
    [['delete', 200, null], ['delete', 200, 'drop'], ['delete', 612, null]], 'a lost answer logs the status it would have had');
  assert.equal((await emu.control('GET', '/faults')).byKind.drop, 1);

  // Standing page size: every list answer holds at most that many items; a shortPage fault
  // still makes one page shorter, and the request's own limit still applies.
  const rsf = `rsf-z0.kodo.localhost:${emu.port}`;
  const list = async (limit, marker = '') => {
    const path = `/list?bucket=pb&limit=${limit}${marker ? `&marker=${marker}` : ''}`;
    const r = await emu.request({ host: rsf, path, method: 'POST', headers: { Authorization: signManagement(acct, { method: 'POST', path, host: rsf }) } });
    assert.equal(r.status, 200, String(r.body));
    return r.json;
  };
  const walk = async (limit) => {
    const pages = [];
    let marker = '';
    do {
      const page = await list(limit, marker);
      pages.push(page.items.map((i) => i.key).join(''));
      marker = page.marker;
    } while (marker);
    return pages;
  };
  await emu.control('POST', '/page-size', { size: 2 });
  assert.deepEqual(await walk(1000), ['cd', 'e']);
  await emu.control('POST', '/faults', { host: '*', path: '/list', kind: 'shortPage', size: 1, after: 1 });
  assert.deepEqual(await walk(1000), ['cd', 'e']);
  await emu.control('POST', '/faults', { host: '*', path: '/list', kind: 'shortPage', size: 1 });
  assert.deepEqual(await walk(1000), ['c', 'de']);
  assert.deepEqual(await walk(1), ['c', 'd', 'e']);
  for (const size of [0, -1, 'x', undefined]) {
    await assert.rejects(emu.control('POST', '/page-size', { size }), /400/);
  }
  await emu.control('POST', '/page-size', { size: null });
  assert.deepEqual(await walk(1000), ['cde']);
  await emu.control('POST', '/page-size', { size: 1 });
  await emu.control('POST', '/reset');
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'pb', region: 'z0' });
  for (const k of ['a', 'b', 'c']) await emu.control('PUT', `/objects?bucket=pb&key=${k}`, Buffer.from(k));
  assert.deepEqual(await walk(1000), ['abc'], 'a reset drops the page size');
});
