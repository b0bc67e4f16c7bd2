import {
  folderCollisions,
  freeName,
  isTaken,
  samePlace,
  skipPairs,
  type ConflictChoice,
  type TransferPair,
} from './lib/conflicts';
import type { CallFn } from './root_state';

export interface ConflictQuestion {
  /** Destination key that exists (a folder ends in "/"). */
  target: string;
  /** For a folder: how many of its keys exist at the destination. */
  collisions: number;
  /** Conflicts still to come after this one. */
  remaining: number;
  /**
   * Set when destinations turned out to exist only when the action was sent: all of them,
   * asked about at once; the answer applies to every one.
   */
  targets?: string[];
  /** The answers offered when not all are (a restore from the trash never overwrites). */
  choices?: ConflictChoice[];
}

export interface ConflictAnswer {
  choice: ConflictChoice;
  /** Apply the choice to the remaining conflicts too. */
  all: boolean;
}

/** Asks the user about one conflict; null cancels the whole action. */
export type AskConflict = (q: ConflictQuestion) => Promise<ConflictAnswer | null>;

/** A pair as sent: its destination is replaced only when the user chose to overwrite it. */
export interface PlannedPair extends TransferPair {
  overwrite: boolean;
}

export interface TransferPlan {
  /** Pairs to send, folder pairs prefix-wide. */
  pairs: PlannedPair[];
  /** Existing destination keys left alone. */
  skipped: number;
}

const MAX_FREE_NAME = 1000;

async function existingKeys(call: CallFn, bucket: string, keys: string[]): Promise<string[]> {
  if (keys.length === 0) return [];
  const answer = await call<string[] | null>('ExistingKeys', bucket, keys);
  return Array.isArray(answer) ? answer : [];
}

/** For each target, the first "name (n)" that exists neither in the bucket nor among `planned`. */
export async function freeTargets(call: CallFn, bucket: string, targets: string[], planned: Set<string>): Promise<Map<string, string>> {
  const free = new Map<string, string>();
  let pending = targets;
  for (let n = 1; pending.length > 0; n++) {
    if (n > MAX_FREE_NAME) throw new Error('找不到可用的新名称');
    const candidates = pending.map((t) => freeName(t, n));
    const existing = new Set(await existingKeys(call, bucket, candidates));
    const next: string[] = [];
    pending.forEach((t, i) => {
      const c = candidates[i]!;
      if (isTaken(c, existing) || isTaken(c, planned) || planned.has(c)) next.push(t);
      else {
        free.set(t, c);
        planned.add(c);
      }
    });
    pending = next;
  }
  return free;
}

/**
 * Works out what a rename, move or copy may send without replacing anything the user did not
 * choose to replace: pairs that leave a key in place are dropped, existing destinations are
 * asked about. Only pairs the user chose to overwrite may replace what they find; a destination
 * that appears between this check and the call that follows comes back as a conflict.
 * Answers null when the user cancels; a failed check rejects.
 */
export async function planTransfer(
  call: CallFn,
  ask: AskConflict,
  srcBucket: string,
  dstBucket: string,
  pairs: readonly TransferPair[],
): Promise<TransferPlan | null> {
  const live = pairs.filter((p) => !samePlace(p, srcBucket === dstBucket));
  const existing = new Set(await existingKeys(call, dstBucket, live.map((p) => p.target)));

  const conflicts = new Map<TransferPair, { collisions: string[]; sourceKeys: string[] }>();
  for (const pair of live) {
    if (!isTaken(pair.target, existing)) continue;
    if (!pair.source.endsWith('/')) {
      conflicts.set(pair, { collisions: [pair.source], sourceKeys: [] });
      continue;
    }
    const sourceKeys = await existingKeys(call, srcBucket, [pair.source]);
    const collisions = folderCollisions(pair, sourceKeys, existing);
    if (collisions.length > 0) conflicts.set(pair, { collisions, sourceKeys });
  }

  const out: PlannedPair[] = [];
  const keepBoth: TransferPair[] = [];
  let skipped = 0;
  let forAll: ConflictChoice | null = null;
  let asked = 0;
  for (const pair of live) {
    const c = conflicts.get(pair);
    if (c === undefined) {
      out.push({ ...pair, overwrite: false });
      continue;
    }
    let choice: ConflictChoice | null = forAll;
    if (choice === null) {
      const answer = await ask({ target: pair.target, collisions: c.collisions.length, remaining: conflicts.size - asked - 1 });
      if (answer === null) return null;
      choice = answer.choice;
      if (answer.all) forAll = choice;
    }
    asked++;
    if (choice === 'overwrite') out.push({ ...pair, overwrite: true });
    else if (choice === 'keepBoth') keepBoth.push(pair);
    else {
      skipped += c.collisions.length;
      if (pair.source.endsWith('/')) out.push(...skipPairs(pair, c.sourceKeys, c.collisions).map((p) => ({ ...p, overwrite: false })));
    }
  }
  if (keepBoth.length > 0) {
    const planned = new Set(out.map((p) => p.target));
    const free = await freeTargets(call, dstBucket, keepBoth.map((p) => p.target), planned);
    for (const p of keepBoth) out.push({ source: p.source, target: free.get(p.target)!, overwrite: false });
  }
  return { pairs: out, skipped };
}
