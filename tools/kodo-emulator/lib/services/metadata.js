'use strict';
// "/chgm/E/<part>/<value>/…" with more than the type: x-qn-meta-<name>, the download headers,
// and a condition. Every value is URL-safe Base64.
const { decodeB64url } = require('../codec');
const { Store } = require('../store');
const { mimeFor } = require('../mime');

const fail = (code, error) => ({ code, data: { error } });

// Path name -> response header served on download.
const HEADER_PARTS = {
  cacheControl: 'Cache-Control',
  contentDisposition: 'Content-Disposition',
  contentLanguage: 'Content-Language',
  contentEncoding: 'Content-Encoding',
  expires: 'Expires',
};
const META_PREFIX = 'x-qn-meta-';
const META_NAME = /^[A-Za-z0-9_-]{1,50}$/;
// A metadata value follows the documented rule for a type: these characters, at most 200 bytes.
const META_VALUE = /^[A-Za-z0-9.+/\-;=,_ ]{0,200}$/;
const META_TOTAL = 1024;
const COND_KEYS = ['hash', 'mime', 'fsize', 'putTime'];

function decodeText(value) {
  const raw = decodeB64url(value);
  return raw === null ? null : raw.toString('utf8');
}

function condHolds(obj, cond) {
  for (const [k, v] of new URLSearchParams(cond)) {
    const have = { hash: obj.hash, mime: obj.mimeType, fsize: String(obj.size), putTime: String(obj.putTime) }[k];
    if (have !== v) return false;
  }
  return true;
}

// checkMime(value) answers the refusal of the type's own rule, or null. An empty value sets a
// part back to what the service gives by itself: the type it detects from the key, no entry, no
// header.
function changeParts(store, obj, key, seg, checkMime) {
  const rest = seg.slice(3);
  if (rest.length === 0 || rest.length % 2 !== 0) return fail(400, 'invalid operation');
  let mime = null;
  let cond = null;
  const meta = {};
  const headers = {};
  for (let i = 0; i < rest.length; i += 2) {
    const name = rest[i];
    const value = rest[i + 1];
    if (name === 'mime') {
      const refused = checkMime(value);
      if (refused) return refused;
      mime = decodeText(value);
    } else if (name.startsWith(META_PREFIX)) {
      const key = name.slice(META_PREFIX.length);
      if (!META_NAME.test(key)) return fail(400, 'invalid meta key');
      const text = decodeText(value);
      if (text === null || !META_VALUE.test(text)) return fail(400, 'invalid meta value');
      meta[key] = text;
    } else if (Object.hasOwn(HEADER_PARTS, name)) {
      const text = decodeText(value);
      if (text === null || !/^[\x20-\x7e]*$/.test(text)) return fail(400, `invalid ${name}`);
      headers[name] = text;
    } else if (name === 'cond') {
      cond = decodeText(value);
      if (cond === null || [...new URLSearchParams(cond).keys()].some((k) => !COND_KEYS.includes(k))) return fail(400, 'invalid cond');
    } else {
      return fail(400, 'invalid operation');
    }
  }
  if (!obj) return fail(612, 'no such file or directory');
  if (Store.unrestored(obj)) return fail(403, 'archive unrestored');
  if (cond !== null && !condHolds(obj, cond)) return fail(412, 'condition not met');
  // An empty value removes the entry.
  const nextMeta = { ...obj.userMeta, ...meta };
  for (const k of Object.keys(nextMeta)) if (nextMeta[k] === '') delete nextMeta[k];
  const size = Object.entries(nextMeta).reduce((n, [k, v]) => n + Buffer.byteLength(k) + Buffer.byteLength(v), 0);
  if (size > META_TOTAL) return fail(400, `metadata over ${META_TOTAL} bytes`);
  obj.userMeta = nextMeta;
  for (const [k, v] of Object.entries(headers)) {
    if (v === '') delete obj.headers[k];
    else obj.headers[k] = v;
  }
  if (mime !== null) obj.mimeType = mime === '' ? mimeFor(key, '') : mime;
  store.scheduleSave();
  return { code: 200 };
}

// Response headers of an object's download: its headers and its metadata.
function downloadHeaders(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj.headers || {})) out[HEADER_PARTS[k]] = v;
  for (const [k, v] of Object.entries(obj.userMeta || {})) out[`${META_PREFIX}${k}`] = v;
  return out;
}

module.exports = { changeParts, downloadHeaders };
