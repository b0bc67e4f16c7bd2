'use strict';
const http = require('http');
const https = require('https');
const { verifyManagement } = require('../auth');
const { decodeB64url } = require('../codec');
const { MAX_KEY_BYTES } = require('../store');
const { qetag } = require('../qetag');

// The emulator is offline: it fetches only from names that resolve to this machine.
function localAddress(emu, hostname) {
  const h = hostname.toLowerCase();
  if (h === 'localhost' || h.endsWith('.localhost')) return emu.bind === '0.0.0.0' ? '127.0.0.1' : emu.bind;
  if (/^127\.\d+\.\d+\.\d+$/.test(h)) return h;
  return null;
}

// GET of the source link; answers {status, chunks, contentType} or {error}.
function getSource(emu, url) {
  let u;
  try { u = new URL(url); } catch { return Promise.resolve({ error: 'invalid url' }); }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return Promise.resolve({ error: 'invalid url' });
  const address = localAddress(emu, u.hostname);
  if (!address) return Promise.resolve({ error: `dial tcp: lookup ${u.hostname}: no such host` });
  const tls = u.protocol === 'https:';
  const mod = tls ? https : http;
  return new Promise((resolve) => {
    const req = mod.request({
      host: address,
      port: u.port || (tls ? 443 : 80),
      method: 'GET',
      path: `${u.pathname}${u.search}`,
      headers: { Host: u.host, 'User-Agent': 'kodo-emulator-fetch' },
      ...(tls ? { ca: emu.caPem, servername: u.hostname } : {}),
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, chunks, contentType: res.headers['content-type'] }));
      res.on('error', (e) => resolve({ error: e.message }));
    });
    req.on('error', (e) => resolve({ error: e.message }));
    req.end();
  });
}

// Synchronous fetch: POST /fetch/<EncodedURL>/to/<EncodedEntryURI>, signed like every
// management request. The entry names the bucket and optionally the key (without one, the
// key is the content's hash). Answers {fsize, hash, key, mimeType}.
async function handleIo(x) {
  const { emu, req } = x;
  const m = /^\/fetch\/([^/]+)\/to\/([^/]+)$/.exec(x.path);
  if (!m) return x.error(404, 'not found');
  if (req.method !== 'POST') return x.error(405, 'method not allowed');
  const auth = verifyManagement(emu.store, req, x.rawQuery, x.bodyBuffer(), emu.now());
  if (auth.error) return x.error(auth.status, auth.error);
  const url = decodeB64url(m[1]);
  const entry = decodeB64url(m[2]);
  if (!url || !entry) return x.error(400, 'invalid argument');
  const text = entry.toString('utf8');
  const colon = text.indexOf(':');
  const bucketName = colon < 0 ? text : text.slice(0, colon);
  const bucket = emu.store.bucketOf(auth.account.ak, bucketName);
  if (!bucket) return x.error(631, 'no such bucket');
  if (bucket.region !== x.region) return x.error(400, `incorrect region, please use ${emu.serviceHost('io', bucket.region)}`);
  let key = colon < 0 ? null : text.slice(colon + 1);
  if (key !== null && Buffer.byteLength(key) > MAX_KEY_BYTES) return x.error(400, 'key too long');

  const got = await getSource(emu, url.toString('utf8'));
  if (got.error) return x.error(478, got.error);
  // the source's own status is passed on in the text; 404 stays a 404
  if (got.status === 404) return x.error(404, 'fetch source: 404 Not Found');
  if (got.status < 200 || got.status > 299) return x.error(478, `fetch source: status ${got.status}`);
  const chunks = got.chunks.filter((c) => c.length);
  const hash = qetag(chunks);
  if (key === null) key = hash;
  const obj = emu.store.putObject(bucket, key, chunks, { hash, mimeType: got.contentType });
  return x.json(200, { fsize: obj.size, hash: obj.hash, key, mimeType: obj.mimeType });
}

module.exports = { handleIo };
