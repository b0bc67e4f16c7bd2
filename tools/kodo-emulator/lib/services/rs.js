'use strict';
const { verifyManagement } = require('../auth');
const { decodeB64url, decodeEntry } = require('../codec');
const { MAX_KEY_BYTES, Store } = require('../store');
const { stageDates } = require('../lifecycle');
const { changeParts } = require('./metadata');
const { mimeFor } = require('../mime');
const { changeType, restoreArchive, deleteAfterDays, changeLifecycle } = require('./storage_ops');

const MAX_BATCH = 1000;

function statData(obj) {
  const d = { fsize: obj.size, hash: obj.hash, mimeType: obj.mimeType, putTime: obj.putTime, type: obj.type };
  if (obj.md5 != null) d.md5 = obj.md5;
  if (obj.restoreStatus) d.restoreStatus = obj.restoreStatus;
  if (Object.keys(obj.userMeta).length) d['x-qn-meta'] = { ...obj.userMeta };
  return Object.assign(d, stageDates(obj));
}

// "/chgm/E/mime/M": M is the new type in URL-safe Base64; only the type changes. An empty type
// is allowed and the service sets the type it detects, as it does for an upload without one.
function changeMime(store, bucket, obj, seg, key) {
  if (seg.length !== 5 || seg[3] !== 'mime') return { code: 400, data: { error: 'invalid operation' } };
  const raw = decodeB64url(seg[4]);
  if (raw === null) return { code: 400, data: { error: 'invalid mime type' } };
  const mime = raw.toString('utf8');
  // a Content-Type value: printable ASCII, spaces between its parameters included
  if (mime !== '' && !/^[\x21-\x7e][\x20-\x7e]*$/.test(mime)) return { code: 400, data: { error: 'invalid mime type' } };
  if (!obj) return { code: 612, data: { error: 'no such file or directory' } };
  obj.mimeType = mime === '' ? mimeFor(key, '') : mime;
  store.scheduleSave();
  return { code: 200 };
}

// One operation ("/stat/E", "/delete/E", "/chgm/E/mime/M[/…]", "/move/E1/E2[/force/B]", "/copy/...",
// "/chtype/E/type/N", "/restoreAr/E/freezeAfterDays/N", "/deleteAfterDays/E/N", "/lifecycle/E/…")
// as {code, data}.
function runOp(emu, ak, region, text) {
  const store = emu.store;
  const fail = (code, error) => ({ code, data: { error } });
  const seg = text.split('/');
  if (seg[0] !== '') return fail(400, 'invalid operation');
  const cmd = seg[1];
  const src = seg.length > 2 ? decodeEntry(seg[2]) : null;
  if (!src) return fail(400, 'invalid entry');
  const srcBucket = store.bucketOf(ak, src.bucket);
  if (!srcBucket) return fail(631, 'no such bucket');
  if (srcBucket.region !== region) return fail(400, `incorrect region, please use ${emu.serviceHost('rs', srcBucket.region)}`);
  const obj = srcBucket.objects.get(src.key);

  if (cmd === 'stat' || cmd === 'delete') {
    if (seg.length !== 3) return fail(400, 'invalid operation');
    if (!obj) return fail(612, 'no such file or directory');
    if (cmd === 'stat') return { code: 200, data: statData(obj) };
    store.deleteObject(srcBucket, src.key);
    return { code: 200 };
  }
  if (cmd === 'chgm') {
    if (seg.length === 5 && seg[3] === 'mime' && !(obj && Store.unrestored(obj))) return changeMime(store, srcBucket, obj, seg, src.key);
    // the type part keeps the type's own rule: a check against no object answers 400 or 612
    const checkMime = (value) => {
      const r = changeMime(store, srcBucket, null, ['', 'chgm', seg[2], 'mime', value]);
      return r.code === 400 ? r : null;
    };
    return changeParts(store, obj, src.key, seg, checkMime);
  }
  if (cmd === 'chtype') return changeType(store, srcBucket, obj, seg);
  if (cmd === 'restoreAr') return restoreArchive(emu, srcBucket, obj, seg);
  if (cmd === 'deleteAfterDays') return deleteAfterDays(store, srcBucket, obj, seg);
  if (cmd === 'lifecycle') return changeLifecycle(store, srcBucket, obj, seg);
  if (cmd !== 'move' && cmd !== 'copy') return fail(400, 'invalid operation');
  const dst = seg.length > 3 ? decodeEntry(seg[3]) : null;
  if (!dst) return fail(400, 'invalid entry');
  let force = false;
  const rest = seg.slice(4);
  for (let i = 0; i < rest.length; i += 2) {
    if (rest[i] !== 'force' || (rest[i + 1] !== 'true' && rest[i + 1] !== 'false')) return fail(400, 'invalid operation');
    force = rest[i + 1] === 'true';
  }
  const dstBucket = store.bucketOf(ak, dst.bucket);
  if (!dstBucket) return fail(631, 'no such bucket');
  if (Buffer.byteLength(dst.key) > MAX_KEY_BYTES) return fail(400, 'key too long');
  if (!obj) return fail(612, 'no such file or directory');
  // The service moves and copies only within one region, and never an archived object
  // that has not been restored.
  if (dstBucket.region !== srcBucket.region) return fail(400, `${cmd} across regions is not supported`);
  if (Store.unrestored(obj)) return fail(403, 'archive unrestored');
  const same = srcBucket === dstBucket && src.key === dst.key;
  if (dstBucket.objects.has(dst.key) && !force) return fail(614, 'file exists');
  if (same) return { code: 200 };
  store.copyObject(obj, dstBucket, dst.key, { keepRestore: cmd === 'move' });
  if (cmd === 'move') store.deleteObject(srcBucket, src.key);
  return { code: 200 };
}

async function handleRs(x) {
  const { emu, req } = x;
  let kind = null;
  if (x.path.startsWith('/stat/')) kind = 'stat';
  else if (x.path.startsWith('/delete/')) kind = 'delete';
  else if (x.path.startsWith('/move/')) kind = 'move';
  else if (x.path.startsWith('/copy/')) kind = 'copy';
  else if (x.path.startsWith('/chgm/')) kind = 'chgm';
  else if (/^\/(chtype|restoreAr|deleteAfterDays|lifecycle)\//.test(x.path)) kind = x.path.split('/')[1];
  else if (x.path === '/batch') kind = 'batch';
  if (!kind) return x.error(404, 'not found');
  const allowed = kind === 'stat' ? ['GET', 'POST'] : ['POST'];
  if (!allowed.includes(req.method)) return x.error(405, 'method not allowed');
  const auth = verifyManagement(emu.store, req, x.rawQuery, x.bodyBuffer(), emu.now());
  if (auth.error) return x.error(auth.status, auth.error);
  const ak = auth.account.ak;

  if (kind !== 'batch') {
    const r = runOp(emu, ak, x.region, x.path);
    if (r.code !== 200) return x.json(r.code, r.data);
    return kind === 'stat' ? x.json(200, r.data) : x.send(200, {});
  }

  const ctype = req.headers['content-type'];
  const form = ctype && ctype.split(';')[0].trim() === 'application/x-www-form-urlencoded'
    ? new URLSearchParams(x.bodyBuffer().toString('utf8')) : new URLSearchParams();
  const ops = form.getAll('op');
  if (ops.length === 0) return x.error(400, 'no operation given');
  if (ops.length > MAX_BATCH) return x.error(400, `too many operations, at most ${MAX_BATCH}`);
  const results = ops.map((op) => runOp(emu, ak, x.region, op));
  // The service answers 298 when some operations of a batch failed.
  return x.json(results.every((r) => r.code === 200) ? 200 : 298, results);
}

module.exports = { handleRs, statData };
