// The structured answer of TransferPairs and DeleteKeys, and the one rule that turns it into
// the tone the user sees.

export interface OpFailure {
  key: string;
  error: string;
}

export interface OpConflict {
  source: string;
  target: string;
}

export interface OpReport {
  /** The answer in the words of BatchMove, BatchCopy or Delete. */
  text: string;
  done: number;
  refused: number;
  /** The first refusals with the service's text. */
  failures: OpFailure[];
  /** Destinations that existed although the check found them free. */
  conflicts: OpConflict[];
  /** Why the call ended early; empty when it went to the end. */
  stopped: string;
  /** Pairs or keys that were not started. */
  notReached: number;
  /** Every key refused as archived and not restored, beyond the first refusals (up to 10 000). */
  unrestored?: string[];
}

export type Outcome = 'success' | 'warning' | 'error';

/** All done: success; some refused: warning; stopped early or nothing done: error. */
export function outcomeOf(r: Pick<OpReport, 'done' | 'refused' | 'stopped' | 'notReached'>): Outcome {
  if (r.stopped !== '' || r.notReached > 0) return 'error';
  if (r.refused > 0) return r.done > 0 ? 'warning' : 'error';
  return 'success';
}

/**
 * The outcome of a queueing answer that is not empty ("已加入上传队列 3 个文件；未能上传 …"): it
 * begins with what was queued when anything was, so some queued is a warning, none an error.
 */
export function queueAnswerOutcome(answer: string): Outcome {
  return /^已加入(上传|下载)队列 \d+ 个文件/.test(answer) ? 'warning' : 'error';
}

export function emptyReport(): OpReport {
  return { text: '', done: 0, refused: 0, failures: [], conflicts: [], stopped: '', notReached: 0, unrestored: [] };
}

/** A report read from an answer of unknown shape; a text answer counts as a stop with that text. */
export function asReport(answer: unknown): OpReport {
  if (answer === null || typeof answer !== 'object') {
    const text = answer == null ? '' : String(answer);
    return { ...emptyReport(), text, stopped: text || '没有回应' };
  }
  const a = answer as Partial<OpReport>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    text: typeof a.text === 'string' ? a.text : '',
    done: num(a.done),
    refused: num(a.refused),
    failures: Array.isArray(a.failures) ? a.failures : [],
    conflicts: Array.isArray(a.conflicts) ? a.conflicts : [],
    stopped: typeof a.stopped === 'string' ? a.stopped : '',
    notReached: num(a.notReached),
    unrestored: Array.isArray(a.unrestored) ? a.unrestored.filter((k): k is string => typeof k === 'string') : [],
  };
}

/** Two rounds of one action (the second sends what the user chose for the conflicts) as one. */
export function mergeReports(a: OpReport, b: OpReport): OpReport {
  return {
    text: b.text,
    done: a.done + b.done,
    refused: a.refused + b.refused,
    failures: [...a.failures, ...b.failures],
    conflicts: b.conflicts,
    stopped: b.stopped || a.stopped,
    notReached: a.notReached + b.notReached,
    unrestored: [...(a.unrestored ?? []), ...(b.unrestored ?? [])],
  };
}

const COUNT_PREFIX = { move: '成功移动数量:', copy: '成功复制数量:' } as const;

/**
 * The answer text of a move or copy in the operations' own words: the count, the refusals with
 * the first refusal's text, and what was left undone.
 */
export function transferText(kind: 'move' | 'copy', r: OpReport): string {
  let text = COUNT_PREFIX[kind] + r.done;
  if (r.refused > 0) text += `，失败数量:${r.refused}，首个错误:${r.failures[0]?.error ?? ''}`;
  if (r.stopped !== '') text += `，未完成：${r.stopped}，其余未处理`;
  return text;
}
