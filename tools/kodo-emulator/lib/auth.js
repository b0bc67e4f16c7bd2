'use strict';
const { decodeB64url, hmacSha1B64url, safeEqual } = require('./codec');

const FORM = 'application/x-www-form-urlencoded';
const JSON_TYPE = 'application/json';
const SKEW_SECONDS = 15 * 60;

function canonicalHeaderName(lower) {
  return lower.replace(/(^|-)([a-z])/g, (_, dash, c) => dash + c.toUpperCase());
}

// The signing string of a "Qiniu" management signature, rebuilt from the request exactly as
// it arrived: raw path and query, Host as sent, X-Qiniu-* headers, form or JSON body.
function managementSigningData(req, rawQuery, body) {
  const url = req.url;
  const q = url.indexOf('?');
  const rawPath = q < 0 ? url : url.slice(0, q);
  let text = `${req.method} ${rawPath}`;
  if (rawQuery) text += `?${rawQuery}`;
  text += `\nHost: ${req.headers.host || ''}\n`;
  const contentType = req.headers['content-type'] === undefined ? FORM : req.headers['content-type'];
  text += `Content-Type: ${contentType}\n`;
  const pairs = [];
  for (const [name, values] of Object.entries(req.headersDistinct)) {
    if (name.length > 8 && name.startsWith('x-qiniu-')) pairs.push([canonicalHeaderName(name), values[0]]);
  }
  pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  for (const [n, v] of pairs) text += `${n}: ${v}\n`;
  text += '\n';
  const parts = [Buffer.from(text, 'utf8')];
  if (body.length > 0 && (contentType === FORM || contentType === JSON_TYPE)) parts.push(body);
  return Buffer.concat(parts);
}

// "20240102T030405Z" -> Unix seconds, or null.
function parseQiniuDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text);
  if (!m) return null;
  const t = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return Number.isNaN(t) ? null : t / 1000;
}

// Answers {account} or {status, error}.
function verifyManagement(store, req, rawQuery, body, now) {
  const auth = req.headers.authorization;
  if (!auth) return { status: 401, error: 'token not specified' };
  if (!auth.startsWith('Qiniu ')) return { status: 401, error: 'bad token' };
  const cred = auth.slice(6);
  const colon = cred.indexOf(':');
  if (colon <= 0) return { status: 401, error: 'bad token' };
  const account = store.accounts.get(cred.slice(0, colon));
  if (!account) return { status: 401, error: 'bad token' };
  const want = hmacSha1B64url(account.sk, managementSigningData(req, rawQuery, body));
  if (!safeEqual(cred.slice(colon + 1), want)) return { status: 401, error: 'bad token' };
  const date = req.headersDistinct['x-qiniu-date'];
  if (date) {
    const t = parseQiniuDate(date[0]);
    if (t === null) return { status: 400, error: 'invalid X-Qiniu-Date' };
    if (Math.abs(t - now) > SKEW_SECONDS) return { status: 403, error: 'request time too skewed' };
  }
  return { account };
}

// Upload token "ak:sig:policy". Answers {account, policy, bucket, scopeKey} or {status, error};
// scopeKey is null for a bucket-wide scope.
function verifyUploadToken(store, token, now) {
  if (!token) return { status: 401, error: 'token not specified' };
  const pieces = token.split(':');
  if (pieces.length !== 3) return { status: 401, error: 'bad token' };
  const [ak, sig, encoded] = pieces;
  const account = store.accounts.get(ak);
  if (!account || !safeEqual(sig, hmacSha1B64url(account.sk, encoded))) return { status: 401, error: 'bad token' };
  const raw = decodeB64url(encoded);
  let policy;
  try { policy = JSON.parse(raw.toString('utf8')); } catch { return { status: 401, error: 'bad token' }; }
  if (!policy || typeof policy.scope !== 'string' || !policy.scope) return { status: 401, error: 'bad token' };
  if (!Number.isInteger(policy.deadline)) return { status: 401, error: 'bad token' };
  if (policy.deadline < now) return { status: 401, error: 'token out of date' };
  const i = policy.scope.indexOf(':');
  return {
    account, policy,
    bucket: i < 0 ? policy.scope : policy.scope.slice(0, i),
    scopeKey: i < 0 ? null : policy.scope.slice(i + 1),
  };
}

// Private link: token = ak ":" urlsafe_b64(hmac_sha1(sk, url up to "&token=")). The signed
// url is checked with the scheme it arrived on and with the other one, since pages switch a
// link from http to https after it was signed.
function verifyPrivateLink(store, bucket, { tls, host, rawPath, rawQuery }, now) {
  const at = rawQuery.lastIndexOf('token=');
  if (at < 0 || (at > 0 && rawQuery[at - 1] !== '&')) return { status: 401, error: 'token not specified' };
  let token;
  try { token = decodeURIComponent(rawQuery.slice(at + 6)); } catch { return { status: 401, error: 'bad token' }; }
  const signedQuery = at === 0 ? '' : rawQuery.slice(0, at - 1);
  const e = new URLSearchParams(signedQuery).get('e');
  const colon = token.indexOf(':');
  const account = colon > 0 ? store.accounts.get(token.slice(0, colon)) : null;
  if (!account || account.ak !== bucket.owner || e === null || !/^\d+$/.test(e)) return { status: 401, error: 'bad token' };
  const sig = token.slice(colon + 1);
  const rest = `${host}${rawPath}${signedQuery ? `?${signedQuery}` : ''}`;
  const schemes = tls ? ['https://', 'http://'] : ['http://', 'https://'];
  if (!schemes.some((s) => safeEqual(sig, hmacSha1B64url(account.sk, s + rest)))) return { status: 401, error: 'bad token' };
  if (Number(e) < now) return { status: 401, error: 'token out of date' };
  return { ok: true };
}

module.exports = { verifyManagement, verifyUploadToken, verifyPrivateLink, managementSigningData, parseQiniuDate };
