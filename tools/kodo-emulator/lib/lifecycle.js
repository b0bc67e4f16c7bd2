'use strict';
// Storage classes, lifecycle stages and archive restores of one object, against the storage
// clock (seconds). Nothing here runs on a timer: a request settles the objects it may see, so
// an answer always shows the state at the moment it is given.

const CLASS_COUNT = 6; // 0 standard, 1 infrequent, 2 archive, 3 deep archive, 4 archive IR, 5 intelligent tiering
const DAY = 86400;
const CST = 8 * 3600; // dates fall on midnight, China Standard Time

// Lifecycle stages: the path name of /lifecycle, the stat field of its date, and the class the
// stage turns the object into (null: the object is deleted). Listed in the order the service
// requires their days to grow.
const STAGES = [
  { name: 'toIAAfterDays', field: 'transitionToIA', type: 1 },
  { name: 'toIntelligentTieringAfterDays', field: 'transitionToIntelligentTiering', type: 5 },
  { name: 'toArchiveIRAfterDays', field: 'transitionToArchiveIR', type: 4 },
  { name: 'toArchiveAfterDays', field: 'transitionToARCHIVE', type: 2 },
  { name: 'toDeepArchiveAfterDays', field: 'transitionToDeepArchive', type: 3 },
  { name: 'deleteAfterDays', field: 'expiration', type: null },
];

function isArchive(type) {
  return type === 2 || type === 3;
}

// The service adds the days to the upload time and moves the result on to the next midnight
// (CST): uploaded 10:00 on day 1 with 3 days, the stage falls due at 00:00 on day 5. The date
// is that midnight in Unix seconds. putTime is in 100 ns units.
function stageDate(putTime, days) {
  const t = Math.floor(putTime / 1e7) + days * DAY;
  return (Math.floor((t + CST) / DAY) + 1) * DAY - CST;
}

// The stat fields of the stages set on an object.
function stageDates(obj) {
  const out = {};
  for (const s of STAGES) {
    const days = obj.lifecycle && obj.lifecycle[s.name];
    if (days > 0) out[s.field] = stageDate(obj.putTime, days);
  }
  return out;
}

// Whether the object still has something that happens by itself.
function hasPending(obj) {
  if (obj.restoreStatus === 1 && obj.restoreReadyAt != null) return true;
  if (obj.restoreStatus === 2 && obj.restoreUntil != null) return true;
  return !!obj.lifecycle && Object.keys(obj.lifecycle).length > 0;
}

// Puts the object in another class: an object that enters an archive class starts frozen, one
// that leaves it has nothing left to restore.
function setClass(obj, type) {
  if (obj.type === type) return;
  obj.type = type;
  clearRestore(obj);
}

function clearRestore(obj) {
  obj.restoreStatus = 0;
  obj.restoreReadyAt = null;
  obj.restoreUntil = null;
  obj.restoreDays = null;
}

// Carries out what has fallen due by `now`: a finished restore, the end of a restore's days,
// lifecycle stages in date order. Answers "delete" when the object has expired, "changed" when
// something else happened, null otherwise.
function settleObject(obj, now) {
  const before = JSON.stringify([obj.type, obj.restoreStatus, obj.restoreUntil, obj.lifecycle]);
  if (obj.restoreStatus === 1 && obj.restoreReadyAt != null && now >= obj.restoreReadyAt) {
    obj.restoreStatus = 2;
    obj.restoreUntil = obj.restoreReadyAt + obj.restoreDays * DAY;
    obj.restoreReadyAt = null;
  }
  if (obj.restoreStatus === 2 && obj.restoreUntil != null && now >= obj.restoreUntil) clearRestore(obj);
  const due = STAGES.filter((s) => obj.lifecycle[s.name] > 0)
    .map((s) => ({ s, at: stageDate(obj.putTime, obj.lifecycle[s.name]) }))
    .filter((d) => d.at <= now)
    .sort((a, b) => a.at - b.at || STAGES.indexOf(a.s) - STAGES.indexOf(b.s));
  for (const { s } of due) {
    if (s.type === null) return 'delete';
    delete obj.lifecycle[s.name];
    setClass(obj, s.type);
  }
  return JSON.stringify([obj.type, obj.restoreStatus, obj.restoreUntil, obj.lifecycle]) === before ? null : 'changed';
}

module.exports = { CLASS_COUNT, DAY, STAGES, isArchive, stageDate, stageDates, hasPending, setClass, clearRestore, settleObject };
