'use strict';
const crypto = require('crypto');
const zlib = require('zlib');
const { verifyUploadToken } = require('../auth');
const { decodeB64url } = require('../codec');
const { blockDigests, qetagFromDigests, qetag, BLOCK } = require('../qetag');
const { MAX_KEY_BYTES } = require('../store');
const { CLASS_COUNT } = require('../lifecycle');

const UPLOAD_ID_LIFETIME = 7 * 24 * 3600;
const MIN_PART = 1024 * 1024;
const MAX_PART = 1024 * 1024 * 1024;

function parseMultipart(buf, boundary) {
  const delim = Buffer.from(`--${boundary}`);
  const next = Buffer.from(`\r\n--${boundary}`);
  let pos = buf.indexOf(delim);
  if (pos < 0) return null;
  const parts = [];
  for (;;) {
    pos += delim.length;
    if (buf[pos] === 0x2d && buf[pos + 1] === 0x2d) return parts;
    if (buf[pos] !== 0x0d || buf[pos + 1] !== 0x0a) return null;
    pos += 2;
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return null;
    const headers = {};
    for (const line of buf.subarray(pos, headEnd).toString('utf8').split('\r\n')) {
      const c = line.indexOf(':');
      if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
    }
    const end = buf.indexOf(next, headEnd + 4);
    if (end < 0) return null;
    const disp = headers['content-disposition'] || '';
    const name = /(?:^|;)\s*name="([^"]*)"/.exec(disp);
    parts.push({ name: name ? name[1] : null, headers, content: buf.subarray(headEnd + 4, end) });
    pos = end + 2;
  }
}

// The key that an upload writes, checked against the token's scope. A missing key means the
// scope's key, or the content hash for a bucket-wide token.
function resolveKey(tok, key) {
  if (tok.scopeKey !== null) {
    if (key !== null && key !== tok.scopeKey) return { status: 403, error: "key doesn't match scope" };
    return { key: tok.scopeKey };
  }
  return { key };
}

// The policy's fileType: the storage class of the new object (0 when absent).
function fileTypeOf(tok) {
  const t = tok.policy.fileType ?? 0;
  if (!Number.isInteger(t) || t < 0 || t >= CLASS_COUNT) return { status: 400, error: 'invalid fileType' };
  return { type: t };
}

function checkBucket(x, tok) {
  const bucket = x.emu.store.bucketOf(tok.account.ak, tok.bucket);
  if (!bucket) return { status: 631, error: 'no such bucket' };
  if (bucket.region !== x.region) return { status: 400, error: `incorrect region, please use ${x.emu.serviceHost('up', bucket.region)}` };
  return { bucket };
}

// Whether an upload may only add its key, by the upload-policy rules: a non-zero insertOnly
// makes every upload add-only whatever the scope; without it, a bucket-only scope makes a form
// upload add-only but leaves a resumable upload free to replace.
function addOnly(tok, kind) {
  if (Number(tok.policy.insertOnly ?? 0) !== 0) return true;
  return kind === 'form' && tok.scopeKey === null;
}

// An add-only upload refuses an existing key with other content; the same content is
// accepted, as the service answers 200 for the same key and the same hash.
function writeObject(x, tok, kind, bucket, key, chunks, meta) {
  if (Buffer.byteLength(key) > MAX_KEY_BYTES) return { status: 400, error: 'key too long' };
  const existing = bucket.objects.get(key);
  if (existing && addOnly(tok, kind) && existing.hash !== meta.hash) return { status: 614, error: 'file exists' };
  return { obj: x.emu.store.putObject(bucket, key, chunks, meta) };
}

function putResult(x, w) {
  return w.error ? x.error(w.status, w.error) : x.json(200, { hash: w.obj.hash, key: w.obj.key });
}

async function formUpload(x) {
  const ctype = x.req.headers['content-type'] || '';
  const m = /^multipart\/form-data\s*;.*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(ctype);
  if (!m) return x.error(400, 'invalid multipart format');
  const parts = parseMultipart(x.bodyBuffer(), m[1] || m[2]);
  if (!parts) return x.error(400, 'invalid multipart format');
  const field = (n) => parts.find((p) => p.name === n);
  const token = field('token');
  const tok = verifyUploadToken(x.emu.store, token ? token.content.toString('utf8') : '', x.emu.now());
  if (tok.error) return x.error(tok.status, tok.error);
  const file = field('file');
  if (!file) return x.error(400, 'file not specified');
  const kf = field('key');
  const k = resolveKey(tok, kf ? kf.content.toString('utf8') : null);
  if (k.error) return x.error(k.status, k.error);
  // the key travels in the body: logged so that tests can count one key's uploads
  if (x.entry && k.key !== null) x.entry.key = k.key;
  const b = checkBucket(x, tok);
  if (b.error) return x.error(b.status, b.error);
  const ft = fileTypeOf(tok);
  if (ft.error) return x.error(ft.status, ft.error);
  const crc = field('crc32');
  if (crc) {
    const s = crc.content.toString('utf8');
    if (!/^\d+$/.test(s) || Number(s) !== zlib.crc32(file.content)) return x.error(406, 'crc32 not match');
  }
  const chunks = file.content.length ? [Buffer.from(file.content)] : [];
  const hash = qetag(chunks);
  return putResult(x, writeObject(x, tok, 'form', b.bucket, k.key === null ? hash : k.key, chunks, {
    hash, mimeType: file.headers['content-type'] || undefined, type: ft.type,
  }));
}

function newUploadId() {
  return crypto.randomBytes(16).toString('hex');
}

// Resumable upload v2: /buckets/<bucket>/objects/<key b64|~>/uploads[/<id>[/<part>]].
async function resumable(x, seg) {
  const { emu, req } = x;
  const auth = req.headers.authorization || '';
  if (!auth) return x.error(401, 'token not specified');
  if (!auth.startsWith('UpToken ')) return x.error(401, 'bad token');
  const tok = verifyUploadToken(emu.store, auth.slice(8), emu.now());
  if (tok.error) return x.error(tok.status, tok.error);
  const [, bucketName, , keySeg, , uploadId, partSeg] = seg;
  if (bucketName !== tok.bucket) return x.error(403, "bucket doesn't match scope");
  let key = null;
  if (keySeg !== '~') {
    const raw = decodeB64url(keySeg);
    if (raw === null) return x.error(400, 'invalid key encoding');
    key = raw.toString('utf8');
  }
  const k = resolveKey(tok, key);
  if (k.error) return x.error(k.status, k.error);
  const b = checkBucket(x, tok);
  if (b.error) return x.error(b.status, b.error);
  const ft = fileTypeOf(tok);
  if (ft.error) return x.error(ft.status, ft.error);

  if (uploadId === undefined) {
    if (req.method !== 'POST') return x.error(405, 'method not allowed');
    if (k.key !== null && Buffer.byteLength(k.key) > MAX_KEY_BYTES) return x.error(400, 'key too long');
    const id = newUploadId();
    const expireAt = Math.floor(emu.now()) + UPLOAD_ID_LIFETIME;
    emu.store.uploads.set(id, { bucket: b.bucket.name, keySeg, expireAt, parts: new Map() });
    return x.json(200, { uploadId: id, expireAt });
  }

  const up = emu.store.uploads.get(uploadId);
  if (!up || up.bucket !== bucketName || up.keySeg !== keySeg || up.expireAt < emu.now()) {
    return x.error(612, 'no such uploadId');
  }

  if (partSeg !== undefined) {
    if (req.method !== 'PUT') return x.error(405, 'method not allowed');
    if (!/^\d+$/.test(partSeg) || Number(partSeg) < 1 || Number(partSeg) > 10000) return x.error(400, 'invalid partNumber');
    if (x.body.length > MAX_PART) return x.error(400, 'part too large');
    const want = req.headers['content-md5'];
    if (want !== undefined && want !== x.body.md5) return x.error(406, 'md5 not match');
    const digests = x.body.digests || blockDigests(x.body.chunks);
    // An opaque tag, different for every stored part.
    const etag = `${x.body.md5}-${crypto.randomBytes(4).toString('hex')}`;
    up.parts.set(Number(partSeg), { etag, size: x.body.length, chunks: x.body.chunks, digests });
    return x.json(200, { etag, md5: x.body.md5 });
  }

  if (req.method === 'DELETE') {
    emu.store.uploads.delete(uploadId);
    return x.json(200, {});
  }
  if (req.method !== 'POST') return x.error(405, 'method not allowed');
  let body;
  try { body = JSON.parse(x.bodyBuffer().toString('utf8')); } catch { return x.error(400, 'invalid JSON body'); }
  if (!body || !Array.isArray(body.parts) || body.parts.length === 0) return x.error(400, 'parts not specified');
  const chosen = [];
  let prev = 0;
  for (const p of body.parts) {
    if (!p || !Number.isInteger(p.partNumber) || typeof p.etag !== 'string') return x.error(400, 'invalid part');
    if (p.partNumber <= prev) return x.error(400, 'parts must be sorted by partNumber, without repeats');
    prev = p.partNumber;
    const stored = up.parts.get(p.partNumber);
    if (!stored || stored.etag !== p.etag) return x.error(400, `etag of part ${p.partNumber} does not match`);
    chosen.push(stored);
  }
  for (let i = 0; i < chosen.length - 1; i++) {
    if (chosen[i].size < MIN_PART) return x.error(400, 'parts other than the last must be at least 1 MiB');
  }
  const chunks = chosen.flatMap((p) => p.chunks);
  // Block digests of the parts can be reused when every part but the last fills whole blocks.
  const aligned = chosen.slice(0, -1).every((p) => p.size % BLOCK === 0);
  const hash = qetagFromDigests(aligned ? chosen.flatMap((p) => p.digests) : blockDigests(chunks));
  const mimeType = typeof body.mimeType === 'string' ? body.mimeType : undefined;
  const w = writeObject(x, tok, 'resumable', b.bucket, k.key === null ? hash : k.key, chunks, { hash, mimeType, md5: null, parts: chosen.map((p) => p.size), type: ft.type });
  if (!w.error) emu.store.uploads.delete(uploadId);
  return putResult(x, w);
}

async function handleUp(x) {
  if (x.path === '/') {
    if (x.req.method !== 'POST') return x.error(405, 'method not allowed');
    return formUpload(x);
  }
  const seg = x.path.split('/').slice(1);
  if (seg[0] === 'buckets' && seg[2] === 'objects' && seg[4] === 'uploads' && seg.length >= 5 && seg.length <= 7
    && seg.every((s, i) => i === 3 || s !== '')) {
    return resumable(x, seg);
  }
  return x.error(404, 'not found');
}

module.exports = { handleUp, parseMultipart };
