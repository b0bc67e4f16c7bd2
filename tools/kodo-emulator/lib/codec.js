'use strict';
const crypto = require('crypto');

// URL-safe Base64 with "=" padding kept, as the service writes it.
function b64url(data) {
  return Buffer.from(data).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
}

// Strict on purpose: padding must be present and the alphabet URL-safe, so a client
// that strips padding or uses "+" and "/" is caught here.
function decodeB64url(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9_-]*={0,2}$/.test(text)) return null;
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
}

function hmacSha1B64url(secret, data) {
  return b64url(crypto.createHmac('sha1', secret).update(data).digest());
}

function safeEqual(a, b) {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

function compareKeys(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// Entries are URL-safe Base64 of "bucket:key".
function decodeEntry(text) {
  const raw = decodeB64url(text);
  if (raw === null) return null;
  const s = raw.toString('utf8');
  const i = s.indexOf(':');
  if (i < 0) return null;
  return { bucket: s.slice(0, i), key: s.slice(i + 1) };
}

module.exports = { b64url, decodeB64url, hmacSha1B64url, safeEqual, compareKeys, decodeEntry };
