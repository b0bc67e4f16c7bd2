'use strict';
const { safeEqual } = require('./codec');
const { UserError } = require('./store');

// The test-control API under /__emulator/, reachable only with the control token.
async function handleControl(emu, req, res, path, rawQuery) {
  const answer = (status, value) => {
    const body = value === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(value));
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
  };
  const token = req.headers['x-emulator-token'];
  if (!token || !safeEqual(token, emu.controlToken)) {
    req.resume();
    return answer(401, { error: 'control token required' });
  }
  const chunks = [];
  for await (const c of req) chunks.push(c);
  const m = req.method;
  const raw = m === 'PUT' ? null : Buffer.concat(chunks);
  const q = new URLSearchParams(rawQuery);
  const json = () => {
    try { return raw.length ? JSON.parse(raw.toString('utf8')) : {}; } catch { throw new UserError('body is not JSON'); }
  };
  const store = emu.store;
  const route = `${m} ${path}`;
  try {
    switch (route) {
      case 'POST /__emulator/reset':
        emu.reset();
        return answer(200, {});
      case 'POST /__emulator/accounts': {
        const b = json();
        store.addAccount(b.ak, b.sk);
        return answer(200, {});
      }
      case 'POST /__emulator/buckets': {
        const b = store.addBucket(json());
        return answer(200, { name: b.name, region: b.region, domains: emu.domainsOf(b) });
      }
      case 'GET /__emulator/objects':
      case 'PUT /__emulator/objects':
      case 'DELETE /__emulator/objects': {
        const bucket = store.buckets.get(q.get('bucket') || '');
        if (!bucket) return answer(404, { error: 'no such bucket' });
        const key = q.get('key');
        emu.settle();
        if (m === 'GET' && key === null) {
          return answer(200, store.sortedKeys(bucket).map((k) => {
            const o = bucket.objects.get(k);
            return { key: k, fsize: o.size, hash: o.hash, md5: store.md5Of(o), mimeType: o.mimeType, putTime: o.putTime, type: o.type,
              headers: { ...o.headers }, meta: { ...o.userMeta } };
          }));
        }
        if (key === null) return answer(400, { error: 'key required' });
        if (m === 'PUT') {
          const storage = {};
          for (const [name, re, text] of [['type', /^[0-5]$/, '0 to 5'], ['restoreStatus', /^[0-2]$/, '0 to 2']]) {
            if (!q.has(name)) continue;
            if (!re.test(q.get(name))) throw new UserError(`${name} must be ${text}`);
            storage[name] = Number(q.get(name));
          }
          if (storage.restoreStatus === 1) {
            // restoring as if asked now for one day
            storage.restoreReadyAt = emu.storageNow() + emu.restoreDelay;
            storage.restoreDays = 1;
          }
          if (q.has('putTime')) {
            // an upload time in 100 ns units, for objects uploaded long ago
            if (!/^\d{1,19}$/.test(q.get('putTime'))) throw new UserError('putTime must be a whole number of 100 ns');
            storage.putTime = Number(q.get('putTime'));
          }
          const o = store.putObject(bucket, key, chunks.filter((c) => c.length), { mimeType: req.headers['content-type'], ...storage });
          return answer(200, { key, fsize: o.size, hash: o.hash });
        }
        const o = bucket.objects.get(key);
        if (!o) return answer(404, { error: 'no such file or directory' });
        if (m === 'DELETE') {
          store.deleteObject(bucket, key);
          return answer(200, {});
        }
        res.writeHead(200, { 'Content-Type': o.mimeType, 'Content-Length': o.size });
        for (const c of o.chunks) res.write(c);
        return res.end();
      }
      case 'POST /__emulator/faults':
        emu.faults.add(json());
        return answer(200, {});
      case 'GET /__emulator/faults':
        return answer(200, emu.faults.counts());
      case 'DELETE /__emulator/faults':
        emu.faults.clear();
        return answer(200, {});
      case 'GET /__emulator/log':
        return answer(200, emu.log);
      case 'DELETE /__emulator/log':
        emu.log = [];
        return answer(200, {});
      case 'POST /__emulator/clock': {
        const b = json();
        if (b.advanceSeconds !== undefined) {
          // moves the storage clock only: restores and lifecycle stages, not signature checks
          if (!(typeof b.advanceSeconds === 'number' && b.advanceSeconds >= 0)) throw new UserError('advanceSeconds must be a number >= 0');
          emu.storageAdvance += b.advanceSeconds;
          emu.settle();
          return answer(200, { now: emu.now(), storageNow: emu.storageNow() });
        }
        if (typeof b.offsetSeconds !== 'number') throw new UserError('offsetSeconds must be a number');
        emu.clockOffset = b.offsetSeconds;
        return answer(200, {});
      }
      case 'GET /__emulator/clock':
        return answer(200, { now: emu.now(), storageNow: emu.storageNow() });
      case 'POST /__emulator/restore-delay': {
        const b = json();
        if (!(typeof b.seconds === 'number' && b.seconds >= 0)) throw new UserError('seconds must be a number >= 0');
        emu.restoreDelay = b.seconds;
        return answer(200, {});
      }
      case 'POST /__emulator/region-override': {
        const b = json();
        if (typeof b.bucket !== 'string') throw new UserError('bucket required');
        emu.regionOverrides.set(b.bucket, { v4: b.v4, v2: b.v2 });
        return answer(200, {});
      }
      case 'POST /__emulator/page-size': {
        const b = json();
        if (b.size !== null && !(Number.isInteger(b.size) && b.size >= 1)) throw new UserError('size must be an integer >= 1, or null');
        emu.pageSize = b.size;
        return answer(200, {});
      }
      case 'DELETE /__emulator/region-override':
        emu.regionOverrides.clear();
        return answer(200, {});
      default:
        return answer(404, { error: `unknown control request ${route}` });
    }
  } catch (e) {
    if (e instanceof UserError) return answer(400, { error: e.message });
    throw e;
  }
}

module.exports = { handleControl };
