// The files of a move or copy that met archived objects not restored: what "解冻后继续" queues.
import type { OpReport } from './op_report';

export interface RestorePair {
  source: string;
  target: string;
  overwrite: boolean;
}

/** A refusal that a restore would lift, in the service's words. */
export function isUnrestored(error: string): boolean {
  return error.includes('archive unrestored');
}

/**
 * Each refused file of `report` that waits for a restore, with its destination as the sent pairs
 * give it: the pair of the file itself, or of the folder it lies in (the longest such folder),
 * keeping that pair's choice to overwrite. A key no pair covers is left out. The keys are those
 * the report names as unrestored (all of them) and the refusals it lists with that text.
 */
export function unrestoredPairs(report: Pick<OpReport, 'failures' | 'unrestored'>, sent: readonly RestorePair[]): RestorePair[] {
  const keys = [...(report.unrestored ?? []), ...report.failures.filter((f) => isUnrestored(f.error)).map((f) => f.key)];
  const out: RestorePair[] = [];
  const seen = new Set<string>();
  for (const key of keys) {
    if (key.endsWith('/') || seen.has(key)) continue;
    let best: RestorePair | undefined;
    for (const pair of sent) {
      const covers = pair.source === key || (pair.source.endsWith('/') && key.startsWith(pair.source));
      if (covers && (best === undefined || pair.source.length > best.source.length)) best = pair;
    }
    if (best === undefined) continue;
    seen.add(key);
    const target = best.source === key ? best.target : best.target + key.slice(best.source.length);
    out.push({ source: key, target, overwrite: best.overwrite });
  }
  return out;
}

/** The question that offers "解冻后继续" for `count` files. */
export function restoreOfferText(kind: 'move' | 'copy', count: number): string {
  return `${count} 个文件是归档存储，尚未解冻，未能${kind === 'move' ? '移动' : '复制'}。解冻后继续？`;
}
