'use strict';
// Storage class, archive restore and lifecycle operations of the rs service, each answering
// {code, data} as runOp does, so that they run alone and inside /batch alike.
const { CLASS_COUNT, STAGES, isArchive, setClass } = require('../lifecycle');
const { Store } = require('../store');

const fail = (code, error) => ({ code, data: { error } });
const NOT_FOUND = fail(612, 'no such file or directory');

// The service names each class in its "already in … stat" refusal.
const CLASS_STATE = ['normal', 'line', 'archive', 'deep archive', 'archive_ir', 'intelligent tiering'];

function integer(text) {
  return /^-?\d{1,6}$/.test(text) ? Number(text) : null;
}

// "/chtype/E/type/N"
function changeType(store, bucket, obj, seg) {
  if (seg.length !== 5 || seg[3] !== 'type') return fail(400, 'invalid operation');
  const type = integer(seg[4]);
  if (type === null || type < 0 || type >= CLASS_COUNT) return fail(400, 'invalid argument');
  if (!obj) return NOT_FOUND;
  if (obj.type === type) return fail(400, `already in ${CLASS_STATE[type]} stat`);
  // only a restored archived object may change its class
  if (Store.unrestored(obj)) return fail(403, 'archive unrestored');
  setClass(obj, type);
  store.track(bucket, obj);
  return { code: 200 };
}

// "/restoreAr/E/freezeAfterDays/N": the object is restored after the emulator's restore delay
// and stays so for N days (1 to 7) of the storage clock.
function restoreArchive(emu, bucket, obj, seg) {
  if (seg.length !== 5 || seg[3] !== 'freezeAfterDays') return fail(400, 'invalid operation');
  const days = integer(seg[4]);
  if (days === null || days < 1 || days > 7) return fail(400, 'invalid freeze after days');
  if (!obj) return NOT_FOUND;
  if (!isArchive(obj.type)) return fail(403, 'operation only allowed for archive or deep archive');
  if (obj.restoreStatus === 2) return fail(400, 'archive already restored');
  // a restore under way carries on as it was asked
  if (obj.restoreStatus === 1) return { code: 200 };
  obj.restoreStatus = 1;
  obj.restoreReadyAt = emu.storageNow() + emu.restoreDelay;
  obj.restoreDays = days;
  emu.store.track(bucket, obj);
  return { code: 200 };
}

// "/deleteAfterDays/E/N": N days after upload the object is deleted; 0 cancels.
function deleteAfterDays(store, bucket, obj, seg) {
  if (seg.length !== 4) return fail(400, 'invalid operation');
  const days = integer(seg[3]);
  if (days === null || days < 0) return fail(400, 'invalid argument');
  if (!obj) return NOT_FOUND;
  if (days === 0) delete obj.lifecycle.deleteAfterDays;
  else obj.lifecycle.deleteAfterDays = days;
  store.track(bucket, obj);
  return { code: 200 };
}

// "/lifecycle/E/<stage>/<days>/…": any of the stages, each -1 (cancel), 0 (leave as it is) or a
// number of days after upload.
function changeLifecycle(store, bucket, obj, seg) {
  const rest = seg.slice(3);
  if (rest.length === 0 || rest.length % 2 !== 0) return fail(400, 'invalid operation');
  const changes = [];
  for (let i = 0; i < rest.length; i += 2) {
    const stage = STAGES.find((s) => s.name === rest[i]);
    if (!stage) return fail(400, 'invalid operation');
    const days = integer(rest[i + 1]);
    if (days === null || days < -1) return fail(400, 'invalid argument');
    changes.push([stage.name, days]);
  }
  if (!obj) return NOT_FOUND;
  for (const [name, days] of changes) {
    if (days === -1) delete obj.lifecycle[name];
    else if (days > 0) obj.lifecycle[name] = days;
  }
  store.track(bucket, obj);
  return { code: 200 };
}

module.exports = { changeType, restoreArchive, deleteAfterDays, changeLifecycle };
