'use strict';
const { UserError } = require('./store');

const KINDS = ['status', 'noReqid', 'reset', 'delay', 'truncate', 'stall', 'drop', 'shortPage'];

// Small seeded generator, so that a "storm" of random faults repeats run after run.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Faults {
  constructor() {
    this.rules = [];
    this.resetCounts();
  }

  clear() { this.rules = []; }

  // Faults fired since the start or the last reset, in all and per kind; clearing the rules
  // keeps them, so that a test can stop its storm first and read the figures after.
  resetCounts() {
    this.injected = 0;
    this.byKind = Object.fromEntries(KINDS.map((k) => [k, 0]));
  }

  counts() { return { rules: this.rules.length, injected: this.injected, byKind: { ...this.byKind } }; }

  add(spec) {
    if (!spec || !KINDS.includes(spec.kind)) throw new UserError(`kind must be one of ${KINDS.join(', ')}`);
    const count = spec.count === undefined ? 1 : spec.count;
    if (!Number.isInteger(count) || count < 1) throw new UserError('count must be a positive integer');
    if (spec.after !== undefined && spec.skip !== undefined) throw new UserError('give "after" or "skip", not both');
    const after = spec.after !== undefined ? spec.after : spec.skip === undefined ? 0 : spec.skip;
    if (!Number.isInteger(after) || after < 0) throw new UserError('after must be an integer >= 0');
    if (spec.kind === 'status' && !Number.isInteger(spec.status)) throw new UserError('status fault needs "status"');
    if (spec.kind === 'delay' && !(spec.delayMs >= 0)) throw new UserError('delay fault needs "delayMs"');
    if (spec.kind === 'shortPage' && !(Number.isInteger(spec.size) && spec.size >= 0)) throw new UserError('shortPage fault needs "size" >= 0');
    const rule = {
      host: (spec.host || '*').toLowerCase(),
      path: spec.path || '*',
      method: spec.method ? spec.method.toUpperCase() : null,
      // a text the raw query must contain, e.g. "prefix=bad" for one folder's listing
      query: spec.query === undefined ? null : String(spec.query),
      remaining: count,
      passing: after,
      kind: spec.kind,
      status: spec.status,
      body: spec.body,
      contentType: spec.contentType,
      delayMs: spec.delayMs || 0,
      size: spec.size,
      probability: spec.probability === undefined ? 1 : spec.probability,
      random: mulberry32(spec.seed === undefined ? 1 : spec.seed),
    };
    this.rules.push(rule);
    return rule;
  }

  // The first matching rule fires; a rule that loses its draw, or still lets requests pass
  // ("after"), leaves the request to the matching rules after it, so that several seeded
  // rules make a storm of mixed kinds and a position fault can sit behind others.
  take(hostname, path, method, rawQuery = '') {
    for (let i = 0; i < this.rules.length; i++) {
      const r = this.rules[i];
      if (r.host !== '*' && r.host !== hostname) continue;
      if (r.path !== '*' && !path.startsWith(r.path)) continue;
      if (r.method && r.method !== method) continue;
      if (r.query !== null && !rawQuery.includes(r.query)) continue;
      if (r.passing > 0) { r.passing--; continue; }
      if (r.probability < 1 && r.random() >= r.probability) continue;
      if (--r.remaining === 0) this.rules.splice(i, 1);
      this.injected++;
      this.byKind[r.kind]++;
      return r;
    }
    return null;
  }
}

module.exports = { Faults };
