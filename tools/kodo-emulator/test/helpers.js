'use strict';
// Test side of the emulator: starts it as a child process and talks to it the way a client
// would, computing signatures here independently of the emulator's own code.
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const readline = require('readline');

const INDEX = path.join(__dirname, '..', 'index.js');

async function startEmulator(args = []) {
  const child = spawn(process.execPath, [INDEX, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', (l) => { rl.close(); resolve(l); });
    child.once('exit', (code) => reject(new Error(`emulator exited with ${code}`)));
  });
  const info = JSON.parse(line);
  const ca = fs.readFileSync(info.ca);
  const agent = new http.Agent({ keepAlive: false });

  function request({ host, method = 'GET', path: p = '/', headers = {}, body, tls = false }) {
    const mod = tls ? https : http;
    const hostname = host.split(':')[0];
    return new Promise((resolve, reject) => {
      const req = mod.request({
        host: '127.0.0.1', port: info.port, method, path: p,
        headers: {
          Host: `${hostname}:${info.port}`,
          ...(body !== undefined ? { 'Content-Length': Buffer.byteLength(body) } : {}),
          ...headers,
        },
        ...(tls ? { ca, servername: hostname } : { agent }),
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const buf = Buffer.concat(chunks);
          let json = null;
          try { json = JSON.parse(buf.toString('utf8')); } catch { /* not JSON */ }
          resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
        });
        res.on('error', reject);
      });
      req.on('error', reject);
      if (body !== undefined) req.write(body);
      req.end();
    });
  }

  async function control(method, p, body, extraHeaders = {}) {
    const isBuf = Buffer.isBuffer(body);
    const r = await request({
      host: '127.0.0.1', method, path: `/__emulator${p}`,
      headers: {
        'X-Emulator-Token': info.controlToken,
        ...(body !== undefined && !isBuf ? { 'Content-Type': 'application/json' } : {}),
        ...extraHeaders,
      },
      body: body === undefined ? undefined : isBuf ? body : JSON.stringify(body),
    });
    if (r.status !== 200) throw new Error(`control ${method} ${p}: ${r.status} ${r.body}`);
    return r.json === null ? r.body : r.json;
  }

  let exited = false;
  const exit = new Promise((resolve) => child.once('exit', () => { exited = true; resolve(); }));
  function stop() {
    if (!exited) child.kill('SIGTERM');
    return exit;
  }

  return { info, child, request, control, stop, port: info.port };
}

const b64url = (data) => Buffer.from(data).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
const hmac = (sk, data) => b64url(crypto.createHmac('sha1', sk).update(data).digest());
const entry = (bucket, key) => b64url(`${bucket}:${key}`);

function qiniuDate(seconds = Date.now() / 1000) {
  return new Date(Math.floor(seconds) * 1000).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

// The management signature, built from its documented parts.
function signManagement({ ak, sk }, { method, path: p, host, contentType, xQiniu = {}, body }) {
  const ct = contentType || 'application/x-www-form-urlencoded';
  let s = `${method} ${p}\nHost: ${host}\nContent-Type: ${ct}\n`;
  for (const name of Object.keys(xQiniu).sort()) s += `${name}: ${xQiniu[name]}\n`;
  s += '\n';
  if (body && (ct === 'application/x-www-form-urlencoded' || ct === 'application/json')) s += body;
  return `Qiniu ${ak}:${hmac(sk, s)}`;
}

function uploadToken({ ak, sk }, scope, deadline = Math.floor(Date.now() / 1000) + 3600) {
  const encoded = b64url(JSON.stringify({ scope, deadline }));
  return `${ak}:${hmac(sk, encoded)}:${encoded}`;
}

function qetag(buf) {
  const BLOCK = 4 << 20;
  const blocks = [];
  for (let o = 0; o < buf.length || (o === 0 && blocks.length === 0); o += BLOCK) {
    blocks.push(crypto.createHash('sha1').update(buf.subarray(o, o + BLOCK)).digest());
    if (buf.length === 0) break;
  }
  if (blocks.length === 1) return b64url(Buffer.concat([Buffer.from([0x16]), blocks[0]]));
  return b64url(Buffer.concat([Buffer.from([0x96]), crypto.createHash('sha1').update(Buffer.concat(blocks)).digest()]));
}

function multipart(fields, file) {
  const boundary = crypto.randomBytes(30).toString('hex');
  const parts = [];
  for (const [name, value] of fields) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
  }
  parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="Untitled"\r\nContent-Type: \r\n\r\n`));
  parts.push(file, Buffer.from(`\r\n--${boundary}--\r\n`));
  return { body: Buffer.concat(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

// POST /batch with the operations form-encoded and signed as a management request.
function signedBatch(emu, acct, host, ops) {
  const body = ops.map((o) => `op=${encodeURIComponent(o)}`).join('&');
  const contentType = 'application/x-www-form-urlencoded';
  return emu.request({
    host, method: 'POST', path: '/batch', body,
    headers: { 'Content-Type': contentType, Authorization: signManagement(acct, { method: 'POST', path: '/batch', host, contentType, body }) },
  });
}

module.exports = { startEmulator, b64url, hmac, entry, qiniuDate, signManagement, signedBatch, uploadToken, qetag, multipart };
