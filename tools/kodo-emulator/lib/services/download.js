'use strict';
const { verifyPrivateLink } = require('../auth');
const { Store } = require('../store');
const { downloadHeaders } = require('./metadata');

// "bytes=a-b" | "bytes=a-" | "bytes=-n" -> {start, end} (end inclusive), "unsatisfiable", or
// null when the header is absent or not a single range (then the whole body is served).
function parseRange(header, size) {
  if (!header) return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (m[2] !== '' && Number(m[2]) < start) return null;
  }
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

async function handleDownload(x, bucket) {
  const { emu, req } = x;
  if (req.method !== 'GET' && req.method !== 'HEAD') return x.error(405, 'method not allowed');
  const rawPath = req.url.split('?')[0];
  if (bucket.private) {
    const v = verifyPrivateLink(emu.store, bucket, { tls: x.tls, host: req.headers.host, rawPath, rawQuery: x.rawQuery }, emu.now());
    if (v.error) return x.error(v.status, v.error);
  }
  let key;
  try { key = decodeURIComponent(x.path.slice(1)); } catch { return x.error(400, 'invalid path'); }
  const obj = bucket.objects.get(key);
  if (!obj) return x.error(404, 'Document not found');
  if (Store.unrestored(obj)) return x.error(403, 'archive unrestored');
  const headers = {
    'Content-Type': obj.mimeType,
    'Accept-Ranges': 'bytes',
    ETag: `"${obj.hash}"`,
    'Last-Modified': new Date(Math.floor(obj.putTime / 10000)).toUTCString(),
    'Cache-Control': 'public, max-age=31536000',
    ...downloadHeaders(obj), // headers set through chgm replace the defaults
  };
  const range = parseRange(req.headers.range, obj.size);
  if (range === 'unsatisfiable') {
    return x.send(416, { 'Content-Type': 'application/json', 'Content-Range': `bytes */${obj.size}` },
      [Buffer.from(JSON.stringify({ error: 'requested range not satisfiable' }))]);
  }
  if (range) {
    const length = range.end - range.start + 1;
    return x.send(206, { ...headers, 'Content-Range': `bytes ${range.start}-${range.end}/${obj.size}` }, obj.chunks, range.start, length);
  }
  return x.send(200, headers, obj.chunks);
}

module.exports = { handleDownload, parseRange };
