// Keeps the top rows in step with the back end: a whole answer (TransferRows) numbered `seq`,
// then deltas numbered seq+1, seq+2, … A delta that is not the next one means something was
// missed, and only a new whole answer can set that right.
import { rowId, type TopRow } from './top_rows';

export interface RowsAnswer {
  seq: number;
  rows: TopRow[];
}

export interface Delta {
  seq: number;
  changed: TopRow[];
  removed: string[];
}

export interface FeedSync {
  /** Seq of the last answer or delta applied; null before the first answer. */
  seq: number | null;
  /** In the back end's order; a changed row keeps its place, a new one goes last. */
  rows: Map<string, TopRow>;
  /** Deltas that came before the answer they follow, kept in seq order. */
  held: Delta[];
  /** A whole answer is wanted (none yet, or a gap). */
  stale: boolean;
}

export function emptySync(): FeedSync {
  return { seq: null, rows: new Map(), held: [], stale: true };
}

// Ids are numbers that grow with the time a row was made; compared as text of equal length.
export function madeBefore(a: string, b: string): number {
  return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
}

function applyOne(rows: Map<string, TopRow>, delta: Delta): void {
  for (const id of delta.removed ?? []) rows.delete(id);
  // a delta lists its rows in no particular order: new ones go last in the order they were made
  const added: TopRow[] = [];
  for (const row of delta.changed ?? []) {
    if (rows.has(rowId(row))) rows.set(rowId(row), row);
    else added.push(row);
  }
  added.sort((a, b) => madeBefore(rowId(a), rowId(b)));
  for (const row of added) rows.set(rowId(row), row);
}

function hold(held: Delta[], delta: Delta): Delta[] {
  if (held.some((d) => d.seq === delta.seq)) return held;
  return [...held, delta].sort((a, b) => a.seq - b.seq);
}

/** The answer's rows with the held deltas that follow on from it; a gap left keeps it stale. */
export function takeAnswer(sync: FeedSync, answer: RowsAnswer): FeedSync {
  const rows = new Map<string, TopRow>();
  for (const row of answer.rows ?? []) rows.set(rowId(row), row);
  let seq = answer.seq;
  let held = sync.held.filter((d) => d.seq > seq);
  while (held.length > 0 && held[0].seq === seq + 1) {
    applyOne(rows, held[0]);
    seq = held[0].seq;
    held = held.slice(1);
  }
  return { seq, rows, held, stale: held.length > 0 };
}

/**
 * One delta: applied when it is the next, dropped when the rows already hold it. While a whole
 * answer is awaited every delta is held, for the answer may be older than it.
 */
export function takeDelta(sync: FeedSync, delta: Delta): FeedSync {
  if (!sync.stale && sync.seq !== null) {
    if (delta.seq <= sync.seq) return sync;
    if (delta.seq === sync.seq + 1) {
      applyOne(sync.rows, delta);
      return { ...sync, seq: delta.seq };
    }
  }
  return { ...sync, held: hold(sync.held, delta), stale: true };
}

/** A reconnect: what came while the stream was away is unknown. */
export function markStale(sync: FeedSync): FeedSync {
  return { ...sync, stale: true };
}

export function readAnswer(value: unknown): RowsAnswer | null {
  const v = value as Partial<RowsAnswer> | null;
  if (!v || typeof v.seq !== 'number' || !Array.isArray(v.rows)) return null;
  return { seq: v.seq, rows: v.rows };
}

export function readDelta(value: unknown): Delta | null {
  const v = value as Partial<Delta> | null;
  if (!v || typeof v.seq !== 'number') return null;
  return { seq: v.seq, changed: Array.isArray(v.changed) ? v.changed : [], removed: Array.isArray(v.removed) ? v.removed : [] };
}
