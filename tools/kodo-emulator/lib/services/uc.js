'use strict';
const { verifyManagement } = require('../auth');

// Region queries (unsigned) and the bucket requests of the "uc" service (signed).
async function handleUc(x) {
  const { emu, req } = x;
  const store = emu.store;
  if (x.path === '/v4/query' || x.path === '/v2/query') {
    if (req.method !== 'GET') return x.error(405, 'method not allowed');
    const ak = x.query.get('ak');
    const name = x.query.get('bucket');
    if (!ak || !name) return x.error(400, 'invalid argument');
    const form = x.path === '/v4/query' ? 'v4' : 'v2';
    const override = emu.regionOverrides.get(name);
    if (override && override[form] !== undefined && override[form] !== null) return x.json(200, override[form]);
    const bucket = store.bucketOf(ak, name);
    if (!bucket) return x.error(631, 'no such bucket');
    return x.json(200, form === 'v4' ? emu.regionAnswerV4(bucket.region) : emu.regionAnswerV2(bucket.region));
  }

  const routes = {
    '/buckets': ['GET', 'POST'],
    '/v2/bucketInfo': ['POST'],
    // the service's SDKs send POST, tarnwick GET
    '/v3/domains': ['GET', 'POST'],
  };
  const methods = routes[x.path];
  if (!methods) return x.error(404, 'not found');
  if (!methods.includes(req.method)) return x.error(405, 'method not allowed');
  const auth = verifyManagement(store, req, x.rawQuery, x.bodyBuffer(), emu.now());
  if (auth.error) return x.error(auth.status, auth.error);
  const ak = auth.account.ak;

  if (x.path === '/buckets') {
    const shared = x.query.get('shared');
    if (shared !== null && shared !== 'rd' && shared !== 'rw') return x.error(400, 'invalid shared argument');
    return x.json(200, [...store.buckets.values()].filter((b) => b.owner === ak).map((b) => b.name));
  }
  const name = x.path === '/v3/domains' ? x.query.get('tbl') : x.query.get('bucket');
  if (!name) return x.error(400, 'invalid argument');
  const bucket = store.bucketOf(ak, name);
  if (!bucket) return x.error(631, 'no such bucket');
  if (x.path === '/v3/domains') {
    const t = Math.floor(Date.parse(bucket.ctime) / 1000);
    return x.json(200, emu.domainsOf(bucket).map((domain) => ({
      domain, tbl: bucket.name, owner: 1380000000, uid: 1380000000, refresh: false, ctime: t, utime: t,
    })));
  }
  return x.json(200, {
    source: '', host: '', expires: 0, protected: 0, private: bucket.private ? 1 : 0,
    no_index_page: 0, max_age: 0, separator: '', styles: {}, anti_leech_mode: 0,
    token_anti_leech_mode: 0, refer_wl: null, refer_bl: null, source_enabled: false,
    allow_empty_referer: false, mac_key: '', mac_key2: '', zone: bucket.region, region: bucket.region,
    remark: '', ctime: bucket.ctime,
  });
}

module.exports = { handleUc };
