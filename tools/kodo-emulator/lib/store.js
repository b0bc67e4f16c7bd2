'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { compareKeys } = require('./codec');
const { qetag } = require('./qetag');
const { mimeFor } = require('./mime');
const { hasPending, settleObject } = require('./lifecycle');

const REGIONS = ['z0', 'z1'];
const MAX_KEY_BYTES = 750;

// Accounts, buckets and objects. Object bodies are kept as lists of Buffers so that
// uploaded parts are stored and served without being copied.
class Store {
  constructor(dataDir) {
    this.dataDir = dataDir || null;
    this.saveTimer = null;
    this.clock = () => Date.now() / 1000; // the storage clock, in seconds; stamps upload times
    this.clear();
  }

  clear() {
    this.accounts = new Map();
    this.buckets = new Map();
    this.uploads = new Map();
    this.pending = new Map(); // object -> bucket, for objects with a restore or lifecycle stage under way
  }

  reset() {
    this.clear();
    if (this.dataDir) {
      fs.rmSync(path.join(this.dataDir, 'objects'), { recursive: true, force: true });
      this.scheduleSave();
    }
  }

  addAccount(ak, sk) {
    if (typeof ak !== 'string' || !ak || typeof sk !== 'string' || !sk) throw new UserError('ak and sk must be non-empty texts');
    this.accounts.set(ak, { ak, sk });
    this.scheduleSave();
  }

  addBucket({ ak, name, private: priv, region, domains, ctime }) {
    if (!this.accounts.has(ak)) throw new UserError(`unknown account ${ak}`);
    if (typeof name !== 'string' || !/^[A-Za-z0-9-]{1,63}$/.test(name)) throw new UserError('bad bucket name');
    if (this.buckets.has(name)) throw new UserError(`bucket ${name} exists`);
    region = region || 'z0';
    if (!REGIONS.includes(region)) throw new UserError(`unknown region ${region}`);
    if (domains !== undefined && domains !== null && !(Array.isArray(domains) && domains.every((d) => typeof d === 'string'))) {
      throw new UserError('domains must be a list of texts');
    }
    const bucket = {
      name, owner: ak, private: !!priv, region,
      domains: Array.isArray(domains) ? domains.slice() : null,
      ctime: ctime || new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
      objects: new Map(), sorted: null,
    };
    this.buckets.set(name, bucket);
    this.scheduleSave();
    return bucket;
  }

  bucketOf(ak, name) {
    const b = this.buckets.get(name);
    return b && b.owner === ak ? b : null;
  }

  // meta: mimeType, putTime, parts (part sizes of a multipart upload), hash, md5, type (storage
  // class: 0 standard, 1 infrequent, 2 archive, 3 deep archive, 4 archive IR, 5 intelligent
  // tiering), restoreStatus (1 restoring, 2 restored; archived objects only) with restoreReadyAt,
  // restoreUntil (storage-clock seconds) and restoreDays, userMeta (x-qn-meta-* name -> value),
  // headers (cacheControl, contentDisposition, contentLanguage, contentEncoding, expires),
  // lifecycle (stage name -> days).
  putObject(bucket, key, chunks, meta = {}) {
    const size = chunks.reduce((n, c) => n + c.length, 0);
    let md5 = meta.md5;
    if (md5 === undefined) {
      const h = crypto.createHash('md5');
      for (const c of chunks) h.update(c);
      md5 = h.digest('hex');
    }
    const obj = {
      key, size, chunks,
      hash: meta.hash || qetag(chunks),
      md5,
      mimeType: mimeFor(key, meta.mimeType),
      putTime: meta.putTime || Math.round(this.clock() * 1000) * 10000,
      parts: meta.parts || null,
      type: meta.type || 0,
      restoreStatus: meta.restoreStatus || 0,
      restoreReadyAt: meta.restoreReadyAt ?? null,
      restoreUntil: meta.restoreUntil ?? null,
      restoreDays: meta.restoreDays ?? null,
      userMeta: { ...(meta.userMeta || {}) },
      headers: { ...(meta.headers || {}) },
      lifecycle: { ...(meta.lifecycle || {}) },
    };
    const old = bucket.objects.get(key);
    if (old) this.pending.delete(old);
    else bucket.sorted = null;
    bucket.objects.set(key, obj);
    this.track(bucket, obj);
    this.persistObject(bucket, obj);
    return obj;
  }

  // A copy keeps the storage class, the type, the headers and the metadata; a moved object also
  // keeps its restored state and its lifecycle days (its dates count from the move, as it gets a
  // new upload time).
  copyObject(src, dstBucket, dstKey, { keepRestore = false } = {}) {
    const restore = keepRestore
      ? { restoreStatus: src.restoreStatus, restoreReadyAt: src.restoreReadyAt, restoreUntil: src.restoreUntil, restoreDays: src.restoreDays }
      : {};
    return this.putObject(dstBucket, dstKey, src.chunks, {
      hash: src.hash, md5: src.md5, mimeType: src.mimeType, parts: src.parts,
      type: src.type, ...restore, userMeta: src.userMeta, headers: src.headers,
      lifecycle: keepRestore ? src.lifecycle : {},
    });
  }

  // Call after changing an object's restore or lifecycle state.
  track(bucket, obj) {
    if (hasPending(obj)) this.pending.set(obj, bucket);
    else this.pending.delete(obj);
    this.scheduleSave();
  }

  // Carries out every restore and lifecycle stage due by `now` (storage-clock seconds).
  settle(now) {
    for (const [obj, bucket] of [...this.pending]) {
      if (bucket.objects.get(obj.key) !== obj) {
        this.pending.delete(obj);
        continue;
      }
      const r = settleObject(obj, now);
      if (r === 'delete') this.deleteObject(bucket, obj.key);
      else if (r === 'changed') this.track(bucket, obj);
    }
  }

  // Archived objects must be restored before their content can be read, copied or moved.
  static unrestored(obj) {
    return (obj.type === 2 || obj.type === 3) && obj.restoreStatus !== 2;
  }

  deleteObject(bucket, key) {
    const obj = bucket.objects.get(key);
    if (!obj) return false;
    bucket.objects.delete(key);
    this.pending.delete(obj);
    bucket.sorted = null;
    if (this.dataDir) {
      fs.rmSync(this.objectFile(bucket.name, key), { force: true });
      this.scheduleSave();
    }
    return true;
  }

  sortedKeys(bucket) {
    if (!bucket.sorted) bucket.sorted = [...bucket.objects.keys()].sort(compareKeys);
    return bucket.sorted;
  }

  md5Of(obj) {
    if (obj.md5 == null) {
      const h = crypto.createHash('md5');
      for (const c of obj.chunks) h.update(c);
      obj.md5 = h.digest('hex');
    }
    return obj.md5;
  }

  // --data DIR: metadata as JSON, one file per object body.
  objectFile(bucketName, key) {
    const name = crypto.createHash('sha256').update(`${bucketName}\0${key}`).digest('hex');
    return path.join(this.dataDir, 'objects', name);
  }

  persistObject(bucket, obj) {
    if (!this.dataDir) return;
    fs.mkdirSync(path.join(this.dataDir, 'objects'), { recursive: true });
    const fd = fs.openSync(this.objectFile(bucket.name, obj.key), 'w');
    try { for (const c of obj.chunks) fs.writeSync(fd, c); } finally { fs.closeSync(fd); }
    this.scheduleSave();
  }

  scheduleSave() {
    if (!this.dataDir || this.saveTimer) return;
    this.saveTimer = setTimeout(() => { this.saveTimer = null; this.saveNow(); }, 200);
    this.saveTimer.unref();
  }

  saveNow() {
    if (!this.dataDir) return;
    if (this.saveTimer) { clearTimeout(this.saveTimer); this.saveTimer = null; }
    const meta = {
      accounts: [...this.accounts.values()],
      buckets: [...this.buckets.values()].map((b) => ({
        ak: b.owner, name: b.name, private: b.private, region: b.region, domains: b.domains, ctime: b.ctime,
        objects: [...b.objects.values()].map((o) => ({
          key: o.key, hash: o.hash, md5: o.md5, mimeType: o.mimeType, putTime: o.putTime, parts: o.parts,
          type: o.type, restoreStatus: o.restoreStatus, restoreReadyAt: o.restoreReadyAt,
          restoreUntil: o.restoreUntil, restoreDays: o.restoreDays,
          userMeta: o.userMeta, headers: o.headers, lifecycle: o.lifecycle,
        })),
      })),
    };
    fs.mkdirSync(this.dataDir, { recursive: true });
    const file = path.join(this.dataDir, 'meta.json');
    fs.writeFileSync(`${file}.tmp`, JSON.stringify(meta));
    fs.renameSync(`${file}.tmp`, file);
  }

  // Answers false when the directory holds no saved state yet.
  load() {
    if (!this.dataDir) return false;
    const file = path.join(this.dataDir, 'meta.json');
    if (!fs.existsSync(file)) return false;
    const meta = JSON.parse(fs.readFileSync(file, 'utf8'));
    const dataDir = this.dataDir;
    this.dataDir = null; // no rewrite while loading
    try {
      for (const a of meta.accounts) this.addAccount(a.ak, a.sk);
      for (const b of meta.buckets) {
        const bucket = this.addBucket(b);
        for (const o of b.objects) {
          const body = fs.readFileSync(path.join(dataDir, 'objects',
            crypto.createHash('sha256').update(`${b.name}\0${o.key}`).digest('hex')));
          this.putObject(bucket, o.key, body.length ? [body] : [], o);
        }
      }
    } finally {
      this.dataDir = dataDir;
    }
    return true;
  }

  // A JSON set-up file: {"accounts":[{ak,sk}], "buckets":[{ak,name,private,region,domains}],
  // "objects":[{bucket,key,text|base64,mimeType}]}.
  applyConfig(cfg) {
    for (const a of cfg.accounts || []) this.addAccount(a.ak, a.sk);
    for (const b of cfg.buckets || []) this.addBucket(b);
    for (const o of cfg.objects || []) {
      const bucket = this.buckets.get(o.bucket);
      if (!bucket) throw new UserError(`unknown bucket ${o.bucket}`);
      const body = o.base64 !== undefined ? Buffer.from(o.base64, 'base64') : Buffer.from(o.text || '', 'utf8');
      this.putObject(bucket, o.key, body.length ? [body] : [], { mimeType: o.mimeType });
    }
  }
}

class UserError extends Error {}

module.exports = { Store, UserError, REGIONS, MAX_KEY_BYTES };
