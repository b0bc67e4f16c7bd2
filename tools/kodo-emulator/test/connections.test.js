'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('http');
const { startEmulator } = require('./helpers');

// The log numbers the connection of each request, so that a client's reuse can be counted.
test('log entries name the connection that carried them', async (t) => {
  const emu = await startEmulator();
  t.after(() => emu.stop());
  const uc = `uc.kodo.localhost:${emu.port}`;
  const get = (agent) => new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: emu.port, path: '/v4/query?ak=x&bucket=y', agent, headers: { Host: uc } }, (res) => {
      res.resume();
      res.on('end', resolve);
    }).on('error', reject);
  });
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  t.after(() => kept.destroy());
  for (let i = 0; i < 3; i++) await get(kept);
  const closing = new http.Agent({ keepAlive: false });
  for (let i = 0; i < 2; i++) await get(closing);

  const conns = (await emu.control('GET', '/log')).filter((e) => e.host === 'uc.kodo.localhost').map((e) => e.conn);
  assert.equal(conns.length, 5);
  assert.ok(conns.every((c) => Number.isInteger(c) && c > 0));
  assert.equal(new Set(conns.slice(0, 3)).size, 1, 'a kept-alive connection keeps its number');
  assert.equal(new Set(conns).size, 3, 'each new connection gets a new number');
});
