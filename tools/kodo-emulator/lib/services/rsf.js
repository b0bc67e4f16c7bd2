'use strict';
const { verifyManagement } = require('../auth');
const { b64url, decodeB64url, compareKeys } = require('../codec');

function encodeMarker(key) {
  return b64url(JSON.stringify({ c: 0, k: key }));
}

function decodeMarker(text) {
  const raw = decodeB64url(text);
  if (!raw) return null;
  try {
    const m = JSON.parse(raw.toString('utf8'));
    return m && typeof m.k === 'string' ? m.k : null;
  } catch { return null; }
}

// First index in the sorted key list whose key sorts after `after`.
function upperBound(keys, after) {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareKeys(keys[mid], after) <= 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

function lowerBound(keys, from) {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareKeys(keys[mid], from) < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

async function handleRsf(x) {
  const { emu, req } = x;
  if (x.path !== '/list') return x.error(404, 'not found');
  if (req.method !== 'GET' && req.method !== 'POST') return x.error(405, 'method not allowed');
  const auth = verifyManagement(emu.store, req, x.rawQuery, x.bodyBuffer(), emu.now());
  if (auth.error) return x.error(auth.status, auth.error);

  // Arguments may also come as a form body.
  const args = new URLSearchParams(x.rawQuery);
  if ((req.headers['content-type'] || '').split(';')[0].trim() === 'application/x-www-form-urlencoded') {
    for (const [k, v] of new URLSearchParams(x.bodyBuffer().toString('utf8'))) if (!args.has(k)) args.set(k, v);
  }
  const bucket = emu.store.bucketOf(auth.account.ak, args.get('bucket') || '');
  if (!bucket) return x.error(631, 'no such bucket');
  if (bucket.region !== x.region) return x.error(400, `incorrect region, please use ${emu.serviceHost('rsf', bucket.region)}`);

  let limit = 1000;
  if (args.has('limit')) {
    const s = args.get('limit');
    if (!/^\d+$/.test(s) || Number(s) < 1 || Number(s) > 1000) return x.error(400, 'invalid list limit, only allow [1, 1000]');
    limit = Number(s);
  }
  // The service may answer fewer items than the limit, even none, and still say that more
  // follow: only the marker tells. The standing page size and the "shortPage" fault make such
  // pages; the smallest of the three bounds the page.
  let pageSize = limit;
  if (emu.pageSize !== null) pageSize = Math.min(pageSize, emu.pageSize);
  if (x.pageSize !== undefined) pageSize = Math.min(pageSize, x.pageSize);
  const prefix = args.get('prefix') || '';
  const delimiter = args.get('delimiter') || '';
  const needParts = args.get('needparts') === 'true';
  let after = null;
  if (args.get('marker')) {
    after = decodeMarker(args.get('marker'));
    if (after === null) return x.error(640, 'invalid marker');
  }

  const keys = emu.store.sortedKeys(bucket);
  let i = after === null ? lowerBound(keys, prefix) : Math.max(upperBound(keys, after), lowerBound(keys, prefix));
  const items = [];
  const commonPrefixes = [];
  let last = after;
  while (i < keys.length && items.length + commonPrefixes.length < pageSize) {
    const key = keys[i];
    if (!key.startsWith(prefix)) break;
    const d = delimiter ? key.indexOf(delimiter, prefix.length) : -1;
    if (d >= 0) {
      // A common prefix stands for all keys under it; the cursor skips past them.
      const cp = key.slice(0, d + delimiter.length);
      commonPrefixes.push(cp);
      let j = i + 1;
      while (j < keys.length && keys[j].startsWith(cp)) j++;
      last = keys[j - 1];
      i = j;
      continue;
    }
    const o = bucket.objects.get(key);
    const item = { key, hash: o.hash, fsize: o.size, mimeType: o.mimeType, putTime: o.putTime, type: o.type, status: 0 };
    if (o.md5 != null) item.md5 = o.md5;
    if (needParts && o.parts) item.parts = o.parts;
    items.push(item);
    last = key;
    i++;
  }
  const more = i < keys.length && keys[i].startsWith(prefix);
  const answer = { items };
  if (delimiter) answer.commonPrefixes = commonPrefixes;
  // A page that ends before the first key of the prefix still carries a marker; an empty
  // key sorts before every key.
  answer.marker = more ? encodeMarker(last === null ? '' : last) : '';
  return x.json(200, answer);
}

module.exports = { handleRsf, encodeMarker };
