import { asReport, emptyReport, mergeReports, transferText, type OpReport } from './lib/op_report';
import { freeTargets, type AskConflict, type PlannedPair } from './safe_transfer';
import { errorText, type CallFn } from './root_state';

export type TransferKind = 'move' | 'copy';

export interface PairsOutcome {
  report: OpReport;
  /** Destinations that turned up after the check and that the user chose to leave alone. */
  skipped: number;
}

// A destination can turn up again after each answer; past this the rest is left alone.
const MAX_ROUNDS = 5;

/**
 * Sends the planned pairs through TransferPairs. Destinations that existed although the check
 * found them free come back as conflicts: they are asked about once, as one list, and what the
 * user chose is sent in a further round. The report adds up every round.
 */
export async function sendPairs(
  call: CallFn,
  ask: AskConflict,
  kind: TransferKind,
  srcBucket: string,
  dstBucket: string,
  pairs: readonly PlannedPair[],
): Promise<PairsOutcome> {
  let report = emptyReport();
  let skipped = 0;
  let batch: PlannedPair[] = [...pairs];
  let rounds = 0;
  for (let round = 0; batch.length > 0; round++) {
    rounds++;
    const answer = await call<unknown>('TransferPairs', kind, srcBucket, dstBucket, batch).catch((e: unknown) => errorText(e));
    const r = asReport(answer);
    report = round === 0 ? r : mergeReports(report, r);
    const conflicts = r.conflicts;
    if (conflicts.length === 0 || r.stopped !== '') break;
    const targets = conflicts.map((c) => c.target);
    const answerOf = round + 1 < MAX_ROUNDS ? await ask({ target: targets[0]!, collisions: targets.length, remaining: 0, targets }) : null;
    report.conflicts = [];
    if (answerOf === null || answerOf.choice === 'skip') {
      skipped += conflicts.length;
      break;
    }
    if (answerOf.choice === 'overwrite') {
      batch = conflicts.map((c) => ({ source: c.source, target: c.target, overwrite: true }));
    } else {
      const free = await freeTargets(call, dstBucket, targets, new Set()).catch((e: unknown) => {
        report.stopped = errorText(e);
        return null;
      });
      if (free === null) break;
      batch = conflicts.map((c) => ({ source: c.source, target: free.get(c.target)!, overwrite: false }));
    }
  }
  // one round answers in the operation's own words; several are added up in the same words
  if (rounds !== 1 || report.text === '') report.text = transferText(kind, report);
  return { report, skipped };
}
