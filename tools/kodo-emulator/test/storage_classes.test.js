'use strict';
// Storage classes, archive restores, expiry and lifecycle, as the service's documentation
// describes them: chtype, restoreAr, deleteAfterDays, lifecycle, and the stat fields they show.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startEmulator, b64url, hmac, entry, multipart, signManagement, signedBatch } = require('./helpers');

const acct = { ak: 'ak-classes', sk: 'sk-classes-secret' };
const DAY = 86400;

// The documented rule, written out on calendar dates: upload time plus the days, moved on to
// the next midnight in China Standard Time (UTC+8); the stat field is that midnight in seconds.
function documentedDate(putTime, days) {
  const cst = new Date(Math.floor(putTime / 1e4) + 8 * 3600e3 + days * DAY * 1e3);
  return (Date.UTC(cst.getUTCFullYear(), cst.getUTCMonth(), cst.getUTCDate() + 1) - 8 * 3600e3) / 1e3;
}

// 100 ns units of a CST wall-clock time.
function putTimeAt(y, mo, d, h) {
  return (Date.UTC(y, mo - 1, d, h) - 8 * 3600e3) * 1e4;
}

async function setup(t, args = []) {
  const emu = await startEmulator(args);
  t.after(() => emu.stop());
  await emu.control('POST', '/accounts', acct);
  await emu.control('POST', '/buckets', { ak: acct.ak, name: 'cold', region: 'z0' });
  const host = `rs-z0.kodo.localhost:${emu.port}`;
  const post = (path, method = 'POST') => emu.request({
    host, method, path, headers: { Authorization: signManagement(acct, { method, path, host }) },
  });
  const stat = async (key) => (await post(`/stat/${entry('cold', key)}`, 'GET'));
  const batch = (ops) => signedBatch(emu, acct, host, ops);
  const put = (key, query = '', body = key) => emu.control('PUT', `/objects?bucket=cold&key=${encodeURIComponent(key)}${query}`, Buffer.from(body));
  const download = (key) => emu.request({ host: `cold.z0.kodo.localhost:${emu.port}`, path: `/${encodeURIComponent(key)}` });
  const advance = (seconds) => emu.control('POST', '/clock', { advanceSeconds: seconds });
  return { emu, post, stat, batch, put, download, advance };
}

test('chtype: every class, the documented refusals, alone and in a batch', async (t) => {
  const { post, stat, batch, put } = await setup(t);
  await put('std');
  await put('frozen', '&type=2');
  await put('thawed', '&type=3&restoreStatus=2');
  for (let type = 0; type <= 5; type++) await put(`class-${type}`, `&type=${type}`);
  const chtype = (key, type) => post(`/chtype/${entry('cold', key)}/type/${type}`);

  const cases = [
    { name: 'standard to infrequent', key: 'std', type: 1, status: 200, after: 1 },
    { name: 'back to standard', key: 'std', type: 0, status: 200, after: 0 },
    { name: 'to intelligent tiering', key: 'std', type: 5, status: 200, after: 5 },
    { name: 'to archive IR', key: 'std', type: 4, status: 200, after: 4 },
    { name: 'already standard', key: 'class-0', type: 0, status: 400, error: 'already in normal stat' },
    { name: 'already infrequent', key: 'class-1', type: 1, status: 400, error: 'already in line stat' },
    { name: 'already archive IR', key: 'class-4', type: 4, status: 400, error: 'already in archive_ir stat' },
    { name: 'already archive', key: 'class-2', type: 2, status: 400, error: 'already in archive stat' },
    { name: 'already deep archive', key: 'class-3', type: 3, status: 400, error: 'already in deep archive stat' },
    { name: 'already intelligent tiering', key: 'class-5', type: 5, status: 400, error: 'already in intelligent tiering stat' },
    { name: 'no such class', key: 'std', type: 6, status: 400, error: 'invalid argument' },
    { name: 'not a number', key: 'std', type: 'x', status: 400, error: 'invalid argument' },
    { name: 'missing key', key: 'nope', type: 1, status: 612, error: 'no such file or directory' },
    { name: 'archived and frozen', key: 'frozen', type: 0, status: 403, error: 'archive unrestored', after: 2 },
    { name: 'archived and restored', key: 'thawed', type: 1, status: 200, after: 1 },
  ];
  for (const c of cases) {
    const r = await chtype(c.key, c.type);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
    if (c.after !== undefined) assert.equal((await stat(c.key)).json.type, c.after, c.name);
  }
  assert.equal((await stat('thawed')).json.restoreStatus, undefined, 'a class outside archive has nothing restored');

  // A folder of mixed classes in one batch: the frozen object is refused, the others change.
  await put('dir/a');
  await put('dir/b', '&type=2');
  await put('dir/c', '&type=1');
  const r = await batch(['a', 'b', 'c'].map((k) => `/chtype/${entry('cold', `dir/${k}`)}/type/1`));
  assert.equal(r.status, 298);
  assert.deepEqual(r.json, [{ code: 200 }, { code: 403, data: { error: 'archive unrestored' } }, { code: 400, data: { error: 'already in line stat' } }]);
  assert.deepEqual(await Promise.all(['a', 'b', 'c'].map(async (k) => (await stat(`dir/${k}`)).json.type)), [1, 2, 1]);
  const to2 = await batch([`/chtype/${entry('cold', 'dir/a')}/type/2`]);
  assert.deepEqual(to2.json, [{ code: 200 }]);
  const archived = (await stat('dir/a')).json;
  assert.equal(archived.type, 2);
  assert.equal(archived.restoreStatus, undefined, 'an object entering archive is frozen');
});

test('restoreAr: refusals, restoring, restored after the delay, frozen again after its days', async (t) => {
  const { emu, post, stat, batch, put, download, advance } = await setup(t);
  await emu.control('POST', '/restore-delay', { seconds: 600 });
  await put('arch', '&type=2');
  await put('deep', '&type=3');
  await put('plain');
  await put('seeded', '&type=2&restoreStatus=1');
  const restore = (key, days) => post(`/restoreAr/${entry('cold', key)}/freezeAfterDays/${days}`);

  for (const c of [
    { name: 'not archived', key: 'plain', days: 1, status: 403, error: 'operation only allowed for archive or deep archive' },
    { name: 'zero days', key: 'arch', days: 0, status: 400, error: 'invalid freeze after days' },
    { name: 'eight days', key: 'arch', days: 8, status: 400, error: 'invalid freeze after days' },
    { name: 'days not a number', key: 'arch', days: 'x', status: 400, error: 'invalid freeze after days' },
    { name: 'missing key', key: 'nope', days: 1, status: 612, error: 'no such file or directory' },
  ]) {
    const r = await restore(c.key, c.days);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    assert.deepEqual(r.json, { error: c.error }, c.name);
  }
  assert.equal((await stat('arch')).json.restoreStatus, undefined, 'refusals start nothing');

  assert.equal((await restore('arch', 2)).status, 200);
  assert.equal((await stat('arch')).json.restoreStatus, 1);
  assert.equal((await download('arch')).status, 403, 'still frozen while restoring');
  assert.equal((await restore('arch', 7)).status, 200, 'asking again while restoring is accepted');
  await advance(599);
  assert.equal((await stat('arch')).json.restoreStatus, 1);
  await advance(1);
  assert.equal((await stat('arch')).json.restoreStatus, 2, 'restored once the delay has passed');
  assert.equal((await stat('seeded')).json.restoreStatus, 2, 'a fixture put restoring finishes likewise');
  const got = await download('arch');
  assert.equal(got.status, 200);
  assert.equal(got.body.toString(), 'arch');
  assert.deepEqual((await restore('arch', 1)).json, { error: 'archive already restored' });
  assert.equal((await stat('arch')).json.type, 2, 'restoring keeps the class');
  // the days count from the end of the restore and are those of the first request
  await advance(2 * DAY - 1);
  assert.equal((await stat('arch')).json.restoreStatus, 2);
  await advance(1);
  assert.equal((await stat('arch')).json.restoreStatus, undefined, 'frozen again after its days');
  assert.equal((await download('arch')).status, 403);

  // A batch over a mixed folder: each operation answers for itself.
  const r = await batch([
    `/restoreAr/${entry('cold', 'deep')}/freezeAfterDays/1`,
    `/restoreAr/${entry('cold', 'plain')}/freezeAfterDays/1`,
    `/restoreAr/${entry('cold', 'arch')}/freezeAfterDays/3`,
  ]);
  assert.equal(r.status, 298);
  assert.deepEqual(r.json.map((x) => x.code), [200, 403, 200]);
  await emu.control('POST', '/restore-delay', { seconds: 0 });
  await put('quick', '&type=3');
  assert.equal((await restore('quick', 1)).status, 200);
  assert.equal((await stat('quick')).json.restoreStatus, 2, 'with no delay the restore is done at once');
  await advance(600);
  const s = await batch(['deep', 'arch'].map((k) => `/stat/${entry('cold', k)}`));
  assert.deepEqual(s.json.map((x) => x.data.restoreStatus), [2, 2]);
});

test('deleteAfterDays and lifecycle: dates from the upload time, 0 and -1, carried out when due', async (t) => {
  const { post, stat, batch, put, download, advance, emu } = await setup(t);
  // The documented example, moved twenty years on so that it lies ahead: uploaded 01-01 10:00
  // CST with 3 days, the object is deleted on 01-05.
  const ahead = putTimeAt(2035, 1, 1, 10);
  await put('example', `&putTime=${ahead}`);
  assert.equal((await post(`/deleteAfterDays/${entry('cold', 'example')}/3`)).status, 200);
  const ex = (await stat('example')).json;
  assert.equal(ex.expiration, (Date.UTC(2035, 0, 5) - 8 * 3600e3) / 1e3);
  assert.equal(ex.expiration, documentedDate(ahead, 3));
  // An object uploaded long ago whose date is already past goes at once.
  await put('ancient', `&putTime=${putTimeAt(2015, 1, 1, 10)}`);
  assert.equal((await post(`/deleteAfterDays/${entry('cold', 'ancient')}/3`)).status, 200);
  assert.equal((await stat('ancient')).status, 612, 'the 2015 object expired long ago');

  await put('f');
  const putTime = (await stat('f')).json.putTime;
  const lifecycle = (parts) => post(`/lifecycle/${entry('cold', 'f')}/${parts}`);
  for (const c of [
    { name: 'all stages', parts: 'toIAAfterDays/10/toIntelligentTieringAfterDays/20/toArchiveIRAfterDays/30/toArchiveAfterDays/40/toDeepArchiveAfterDays/50/deleteAfterDays/60', status: 200,
      want: { transitionToIA: 10, transitionToIntelligentTiering: 20, transitionToArchiveIR: 30, transitionToARCHIVE: 40, transitionToDeepArchive: 50, expiration: 60 } },
    { name: '0 leaves a stage, -1 cancels one', parts: 'toIAAfterDays/0/toIntelligentTieringAfterDays/-1/toArchiveIRAfterDays/-1/deleteAfterDays/90', status: 200,
      want: { transitionToIA: 10, transitionToARCHIVE: 40, transitionToDeepArchive: 50, expiration: 90 } },
    { name: 'unknown stage', parts: 'toColdAfterDays/5', status: 400, error: 'invalid operation' },
    { name: 'below -1', parts: 'deleteAfterDays/-2', status: 400, error: 'invalid argument' },
    { name: 'no stage at all', parts: '', status: 400, error: 'invalid operation' },
    { name: 'a stage without days', parts: 'toIAAfterDays', status: 400, error: 'invalid operation' },
  ]) {
    const r = await lifecycle(c.parts);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
    const s = (await stat('f')).json;
    const fields = ['transitionToIA', 'transitionToIntelligentTiering', 'transitionToArchiveIR', 'transitionToARCHIVE', 'transitionToDeepArchive', 'expiration'];
    const shown = Object.fromEntries(fields.filter((f) => s[f] !== undefined).map((f) => [f, s[f]]));
    if (c.want) assert.deepEqual(shown, Object.fromEntries(Object.entries(c.want).map(([f, d]) => [f, documentedDate(putTime, d)])), c.name);
  }

  for (const c of [
    { name: 'cancel with 0', days: 0, status: 200 },
    { name: 'negative', days: -1, status: 400, error: 'invalid argument' },
    { name: 'not a number', days: 'x', status: 400, error: 'invalid argument' },
  ]) {
    const r = await post(`/deleteAfterDays/${entry('cold', 'f')}/${c.days}`);
    assert.equal(r.status, c.status, c.name);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
  }
  assert.equal((await stat('f')).json.expiration, undefined, 'deleteAfterDays 0 cancelled the expiry');
  assert.equal((await post(`/deleteAfterDays/${entry('cold', 'nope')}/1`)).status, 612);
  assert.equal((await post(`/lifecycle/${entry('cold', 'nope')}/deleteAfterDays/1`)).status, 612);

  // The storage clock moves on; each stage is carried out on its date, the expiry last.
  const dates = (await stat('f')).json;
  const now = (await emu.control('GET', '/clock')).storageNow;
  await advance(dates.transitionToIA - now);
  const ia = (await stat('f')).json;
  assert.equal(ia.type, 1);
  assert.equal(ia.transitionToIA, undefined, 'a stage carried out is no longer shown');
  assert.equal(ia.transitionToARCHIVE, dates.transitionToARCHIVE);
  await advance(dates.transitionToARCHIVE - dates.transitionToIA);
  assert.equal((await stat('f')).json.type, 2);
  assert.equal((await download('f')).status, 403, 'archived by its lifecycle, so frozen');
  await advance(dates.transitionToDeepArchive - dates.transitionToARCHIVE);
  assert.equal((await stat('f')).json.type, 3);
  const list = await emu.control('GET', '/objects?bucket=cold');
  assert.ok(list.some((o) => o.key === 'f'));

  // An object whose date is already past goes at the next request; a batch sets several.
  await put('g1');
  await put('g2');
  const r = await batch([
    `/deleteAfterDays/${entry('cold', 'g1')}/1`,
    `/lifecycle/${entry('cold', 'g2')}/toIAAfterDays/1/deleteAfterDays/2`,
    `/deleteAfterDays/${entry('cold', 'gone')}/1`,
  ]);
  assert.deepEqual(r.json.map((x) => x.code), [200, 200, 612]);
  await advance(2 * DAY);
  assert.equal((await stat('g1')).status, 612);
  assert.equal((await stat('g2')).json.type, 1);
  await advance(DAY);
  assert.equal((await stat('g2')).status, 612);
  const keys = (await emu.control('GET', '/objects?bucket=cold')).map((o) => o.key);
  assert.deepEqual(keys, ['example', 'f']);
  await post(`/lifecycle/${entry('cold', 'f')}/deleteAfterDays/1`);
  assert.equal((await stat('f')).status, 612, 'expiry from the upload time, already past');

  // Objects uploaded 0 to 9 days ago with the same stages: each is in the class of the last
  // stage whose date has passed, or gone after its expiry.
  // (kept off the last minute before a CST midnight, where a date could pass between the checks)
  let clock = (await emu.control('GET', '/clock')).storageNow;
  if ((clock + 8 * 3600) % DAY > DAY - 60) clock = (await advance(120)).storageNow;
  const stages = [['toIAAfterDays', 2, 1], ['toArchiveAfterDays', 4, 2], ['toDeepArchiveAfterDays', 6, 3], ['deleteAfterDays', 8, null]];
  const aged = Array.from({ length: 10 }, (_, k) => ({ key: `aged-${k}`, putTime: Math.round((clock - k * DAY) * 1e3) * 1e4 }));
  for (const a of aged) await put(a.key, `&putTime=${a.putTime}`);
  const set = await batch(aged.map((a) => `/lifecycle/${entry('cold', a.key)}${stages.map(([n, d]) => `/${n}/${d}`).join('')}`));
  assert.equal(set.status, 200);
  const after = (await emu.control('GET', '/clock')).storageNow;
  for (const a of aged) {
    const passed = stages.filter(([, d]) => documentedDate(a.putTime, d) <= after);
    const last = passed.length ? passed[passed.length - 1][2] : 0;
    const s = await stat(a.key);
    if (last === null) assert.equal(s.status, 612, a.key);
    else assert.equal(s.json.type, last, a.key);
  }
});

test('chgm with metadata and headers: stat, download, copy, conditions and refusals', async (t) => {
  const { post, stat, batch, put, download } = await setup(t);
  await put('doc.txt');
  await put('frozen', '&type=2');
  const chgm = (key, parts) => post(`/chgm/${entry('cold', key)}/${parts.map(([k, v]) => `${k}/${b64url(v)}`).join('/')}`);

  for (const c of [
    { name: 'metadata, headers and type', key: 'doc.txt', parts: [['mime', 'text/markdown'], ['x-qn-meta-Color', 'deep blue'], ['x-qn-meta-rev', '7'],
      ['cacheControl', 'no-cache'], ['contentDisposition', 'attachment; filename="doc.txt"'], ['contentLanguage', 'zh-CN']], status: 200 },
    { name: 'metadata alone', key: 'doc.txt', parts: [['x-qn-meta-owner', 'ops_team']], status: 200 },
    { name: 'name with a dot', key: 'doc.txt', parts: [['x-qn-meta-a.b', 'x']], status: 400, error: 'invalid meta key' },
    { name: 'name of 51 bytes', key: 'doc.txt', parts: [[`x-qn-meta-${'n'.repeat(51)}`, 'x']], status: 400, error: 'invalid meta key' },
    { name: 'value with an escape', key: 'doc.txt', parts: [['x-qn-meta-x', 'a%0Ab']], status: 400, error: 'invalid meta value' },
    { name: 'value over 200 bytes', key: 'doc.txt', parts: [['x-qn-meta-x', 'v'.repeat(201)]], status: 400, error: 'invalid meta value' },
    { name: 'metadata over 1024 bytes', key: 'doc.txt', parts: [1, 2, 3, 4, 5, 6].map((i) => [`x-qn-meta-k${i}`, 'v'.repeat(200)]), status: 400, error: 'metadata over 1024 bytes' },
    { name: 'header with a line break', key: 'doc.txt', parts: [['cacheControl', 'a\r\nb']], status: 400, error: 'invalid cacheControl' },
    { name: 'unknown part', key: 'doc.txt', parts: [['color', 'x']], status: 400, error: 'invalid operation' },
    { name: 'condition not met', key: 'doc.txt', parts: [['x-qn-meta-rev', '8'], ['cond', 'fsize=1']], status: 412, error: 'condition not met' },
    { name: 'condition met', key: 'doc.txt', parts: [['x-qn-meta-rev', '8'], ['cond', 'fsize=7&mime=text/markdown']], status: 200 },
    { name: 'unknown condition', key: 'doc.txt', parts: [['cond', 'color=red']], status: 400, error: 'invalid cond' },
    { name: 'archived and frozen', key: 'frozen', parts: [['x-qn-meta-a', 'b']], status: 403, error: 'archive unrestored' },
    { name: 'type alone, archived and frozen', key: 'frozen', parts: [['mime', 'text/plain']], status: 403, error: 'archive unrestored' },
    { name: 'missing key', key: 'nope', parts: [['x-qn-meta-a', 'b']], status: 612, error: 'no such file or directory' },
  ]) {
    const r = await chgm(c.key, c.parts);
    assert.equal(r.status, c.status, `${c.name}: ${r.body}`);
    if (c.error) assert.deepEqual(r.json, { error: c.error }, c.name);
  }
  const s = (await stat('doc.txt')).json;
  assert.equal(s.mimeType, 'text/markdown');
  assert.deepEqual(s['x-qn-meta'], { Color: 'deep blue', rev: '8', owner: 'ops_team' });
  const got = await download('doc.txt');
  assert.equal(got.status, 200);
  assert.equal(got.headers['x-qn-meta-color'], 'deep blue');
  assert.equal(got.headers['x-qn-meta-rev'], '8');
  assert.equal(got.headers['cache-control'], 'no-cache');
  assert.equal(got.headers['content-disposition'], 'attachment; filename="doc.txt"');
  assert.equal(got.headers['content-language'], 'zh-CN');
  assert.equal(got.headers['content-type'], 'text/markdown');

  // An empty value removes an entry; a copy keeps type, headers and metadata.
  assert.equal((await chgm('doc.txt', [['x-qn-meta-owner', ''], ['cacheControl', '']])).status, 200);
  const r = await batch([
    `/copy/${entry('cold', 'doc.txt')}/${entry('cold', 'copy.txt')}/force/false`,
    `/chgm/${entry('cold', 'doc.txt')}/x-qn-meta-rev/${b64url('9')}`,
  ]);
  assert.deepEqual(r.json, [{ code: 200 }, { code: 200 }]);
  assert.deepEqual((await stat('copy.txt')).json['x-qn-meta'], { Color: 'deep blue', rev: '8' });
  assert.deepEqual((await stat('doc.txt')).json['x-qn-meta'], { Color: 'deep blue', rev: '9' });
  const copied = await download('copy.txt');
  assert.equal(copied.headers['content-disposition'], 'attachment; filename="doc.txt"');
  assert.equal(copied.headers['cache-control'], 'public, max-age=31536000', 'a removed header falls back to the default');
  assert.equal((await stat('frozen')).json['x-qn-meta'], undefined);
});

// The documentation allows an empty value (an empty type is detected by the service): each part
// given empty goes back to what the service gives by itself, wherever it falls among the others
// (an empty Base64 value leaves an empty path segment), alone and in a batch.
test('chgm: an empty part gives the type detected, no entry, no header, at every position', async (t) => {
  const { post, stat, batch, put, download } = await setup(t);
  const chgm = (key, parts) => `/chgm/${entry('cold', key)}/${parts.map(([k, v]) => `${k}/${b64url(v)}`).join('/')}`;
  const full = [['mime', 'text/x-set'], ['x-qn-meta-rev', '7'], ['x-qn-meta-keep', 'yes'], ['cacheControl', 'no-cache'], ['contentDisposition', 'inline']];
  const emptied = { mime: 'text/plain', 'x-qn-meta-rev': null, cacheControl: 'public, max-age=31536000', contentDisposition: undefined };
  let n = 0;
  for (const [part] of full.filter(([p]) => p !== 'x-qn-meta-keep')) {
    for (let at = 0; at < full.length; at++) {
      for (const inBatch of [false, true]) {
        const key = `doc-${n++}.txt`;
        await put(key);
        assert.equal((await post(chgm(key, full))).status, 200);
        // the one part emptied, moved to position `at` among the others set again
        const others = full.filter(([p]) => p !== part);
        const parts = [...others.slice(0, at), [part, ''], ...others.slice(at)];
        const op = chgm(key, parts);
        const name = `${part} at ${at}${inBatch ? ' in a batch' : ''}`;
        if (inBatch) assert.deepEqual((await batch([op])).json, [{ code: 200 }], name);
        else assert.equal((await post(op)).status, 200, name);
        const s = (await stat(key)).json;
        const got = await download(key);
        const want = emptied[part];
        if (part === 'mime') assert.equal(s.mimeType, want, name);
        else assert.equal(s.mimeType, 'text/x-set', name);
        assert.deepEqual(s['x-qn-meta'], part === 'x-qn-meta-rev' ? { keep: 'yes' } : { rev: '7', keep: 'yes' }, name);
        assert.equal(got.headers['cache-control'], part === 'cacheControl' ? want : 'no-cache', name);
        assert.equal(got.headers['content-disposition'], part === 'contentDisposition' ? want : 'inline', name);
      }
    }
  }
});

test('fileType of the upload policy: the class of new objects, form and resumable', async (t) => {
  const { emu, stat, post } = await setup(t);
  const up = `up-z0.kodo.localhost:${emu.port}`;
  const token = (scope, extra) => {
    const encoded = b64url(JSON.stringify({ scope, deadline: Math.floor(Date.now() / 1000) + 3600, ...extra }));
    return `${acct.ak}:${hmac(acct.sk, encoded)}:${encoded}`;
  };
  const form = (key, extra) => {
    const m = multipart([['key', key], ['token', token(`cold:${key}`, extra)]], Buffer.from(key));
    return emu.request({ host: up, method: 'POST', path: '/', headers: { 'Content-Type': m.contentType }, body: m.body });
  };
  const resumable = async (key, extra) => {
    const headers = { Authorization: `UpToken ${token(`cold:${key}`, extra)}` };
    const base = `/buckets/cold/objects/${b64url(key)}/uploads`;
    const init = await emu.request({ host: up, method: 'POST', path: base, headers });
    if (init.status !== 200) return init;
    const part = await emu.request({ host: up, method: 'PUT', path: `${base}/${init.json.uploadId}/1`, headers, body: key });
    const body = JSON.stringify({ parts: [{ partNumber: 1, etag: part.json.etag }] });
    return emu.request({ host: up, method: 'POST', path: `${base}/${init.json.uploadId}`, headers: { ...headers, 'Content-Type': 'application/json' }, body });
  };
  for (const c of [
    { name: 'form, no fileType', send: form, key: 'f-none', extra: {}, type: 0 },
    { name: 'form, infrequent', send: form, key: 'f-1', extra: { fileType: 1 }, type: 1 },
    { name: 'form, archive', send: form, key: 'f-2', extra: { fileType: 2 }, type: 2 },
    { name: 'form, intelligent tiering', send: form, key: 'f-5', extra: { fileType: 5 }, type: 5 },
    { name: 'form, no such class', send: form, key: 'f-6', extra: { fileType: 6 }, status: 400 },
    { name: 'resumable, deep archive', send: resumable, key: 'r-3', extra: { fileType: 3 }, type: 3 },
    { name: 'resumable, archive IR', send: resumable, key: 'r-4', extra: { fileType: 4 }, type: 4 },
    { name: 'resumable, not a number', send: resumable, key: 'r-x', extra: { fileType: '1' }, status: 400 },
  ]) {
    const r = await c.send(c.key, c.extra);
    assert.equal(r.status, c.status || 200, `${c.name}: ${r.body}`);
    if (c.status) {
      assert.deepEqual(r.json, { error: 'invalid fileType' }, c.name);
      assert.equal((await stat(c.key)).status, 612, c.name);
      continue;
    }
    const s = (await stat(c.key)).json;
    assert.equal(s.type, c.type, c.name);
    assert.equal(s.restoreStatus, undefined, `${c.name}: a new archived object is frozen`);
  }
  const rsf = `rsf-z0.kodo.localhost:${emu.port}`;
  const listPath = '/list?bucket=cold';
  const list = await emu.request({ host: rsf, path: listPath, headers: { Authorization: signManagement(acct, { method: 'GET', path: listPath, host: rsf }) } });
  assert.deepEqual(Object.fromEntries(list.json.items.map((i) => [i.key, i.type])), { 'f-1': 1, 'f-2': 2, 'f-5': 5, 'f-none': 0, 'r-3': 3, 'r-4': 4 });

  // Uploading over a key makes a new object: no lifecycle, no metadata of the old one.
  await post(`/lifecycle/${entry('cold', 'f-1')}/deleteAfterDays/30`);
  await post(`/chgm/${entry('cold', 'f-1')}/x-qn-meta-a/${b64url('b')}`);
  assert.equal((await form('f-1', {})).status, 200);
  const fresh = (await stat('f-1')).json;
  assert.equal(fresh.type, 0);
  assert.equal(fresh.expiration, undefined);
  assert.equal(fresh['x-qn-meta'], undefined);
});

test('--data keeps classes, restores, lifecycle days and metadata across a restart', async (t) => {
  const fs = require('fs');
  const os = require('os');
  const path = require('path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'classes-data-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const first = await setup(t, ['--data', dir, '--restore-delay', '3600']);
  await first.put('a', '&type=2');
  await first.put('b');
  assert.equal((await first.post(`/restoreAr/${entry('cold', 'a')}/freezeAfterDays/2`)).status, 200);
  assert.equal((await first.post(`/lifecycle/${entry('cold', 'b')}/toIAAfterDays/5/deleteAfterDays/9`)).status, 200);
  assert.equal((await first.post(`/chgm/${entry('cold', 'b')}/x-qn-meta-k/${b64url('v')}/cacheControl/${b64url('no-store')}`)).status, 200);
  const before = [(await first.stat('a')).json, (await first.stat('b')).json];
  await first.emu.stop();

  const emu = await startEmulator(['--data', dir, '--restore-delay', '3600']);
  t.after(() => emu.stop());
  const host = `rs-z0.kodo.localhost:${emu.port}`;
  const stat = async (key) => {
    const p = `/stat/${entry('cold', key)}`;
    return (await emu.request({ host, path: p, headers: { Authorization: signManagement(acct, { method: 'GET', path: p, host }) } })).json;
  };
  assert.deepEqual([await stat('a'), await stat('b')], before);
  assert.equal(before[0].restoreStatus, 1);
  const got = await emu.request({ host: `cold.z0.kodo.localhost:${emu.port}`, path: '/b' });
  assert.equal(got.headers['cache-control'], 'no-store');
  assert.equal(got.headers['x-qn-meta-k'], 'v');
  await emu.control('POST', '/clock', { advanceSeconds: 3600 });
  assert.equal((await stat('a')).restoreStatus, 2, 'the restore under way finishes after the restart');
});
