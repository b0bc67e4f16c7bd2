// Sync pairs for the mock bridge: kept in memory, a small fixed plan, a run that ends at once.
import type { SyncPair, SyncPlanAnswer } from '../lib/sync_plan';

type Emit = (event: string, payload: unknown) => void;

export function syncOps(emit: Emit): Record<string, (...args: any[]) => unknown> {
  const pairs: SyncPair[] = [];
  const plan: SyncPlanAnswer = {
    planId: 'mock-plan',
    counts: { new: 2, changed: 1, unchanged: 5, byTime: 1, onlyAtDestination: 0, filteredOut: 1, unusable: 0 },
    transfers: 3,
    transferBytes: 48_000,
    removals: 0,
    entriesLeftOut: 0,
    entries: [
      { path: 'a.jpg', group: 'new', transfer: true, remove: false },
      { path: 'albums/b.jpg', group: 'new', transfer: true, remove: false },
      { path: 'c.jpg', group: 'changed', transfer: true, remove: false },
      { path: 'old.jpg', group: 'byTime', transfer: false, remove: false },
      { path: 'scratch.tmp', group: 'filteredOut', transfer: false, remove: false },
    ],
  };
  return {
    SyncPairs: () => pairs,
    SaveSyncPair: (p: SyncPair) => {
      const same = pairs.find((q) => q.localFolder === p.localFolder && q.bucket === p.bucket && q.prefix === p.prefix && q.direction === p.direction);
      if (same) return Object.assign(same, { ...p, id: same.id });
      const saved = { ...p, id: `pair${pairs.length + 1}`, lastRun: 0, lastReport: null };
      pairs.push(saved);
      return saved;
    },
    DeleteSyncPair: (id: string) => void pairs.splice(pairs.findIndex((p) => p.id === id), 1),
    SyncPairPlan: () => plan,
    RunSync: (id: string, _plan: string, unticked: string[]) => {
      const report = { sent: 3 - unticked.length, skipped: 0, removed: 0, failed: [] };
      const pair = pairs.find((p) => p.id === id);
      if (pair) Object.assign(pair, { lastRun: Math.floor(Date.now() / 1000), lastReport: report });
      setTimeout(() => emit('SyncEnded', { pairId: id, report }), 500);
      return { jobId: 'mock-job', transfers: report.sent, removals: 0 };
    },
  };
}
