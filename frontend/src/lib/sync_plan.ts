// A sync pair's plan as the dialog shows it: which entries are listed for ticking, which apart,
// what the run sends, and the report's line.

export type SyncDirection = 'upload' | 'download';
export type PlanGroup = 'new' | 'changed' | 'unchanged' | 'byTime' | 'onlyAtDestination' | 'filteredOut' | 'unusable';

export interface PlanEntry {
  path: string;
  group: PlanGroup;
  transfer: boolean;
  remove: boolean;
  folder?: boolean;
  localSize?: number;
  remoteSize?: number;
  reason?: string;
}

export interface SyncPlanAnswer {
  planId: string;
  counts: Record<PlanGroup, number>;
  transfers: number;
  transferBytes: number;
  removals: number;
  entries: PlanEntry[];
  entriesLeftOut: number;
}

export interface SyncReport {
  sent: number;
  skipped: number;
  removed: number;
  failed: { path: string; reason: string }[];
  failedCount?: number;
  skippedItems?: { path: string; reason: string }[];
  unticked?: number;
  ended?: number;
}

export interface SyncPair {
  id: string;
  localFolder: string;
  bucket: string;
  prefix: string;
  direction: SyncDirection;
  include: string[];
  exclude: string[];
  removeExtra: boolean;
  lastRun: number;
  lastReport: SyncReport | null;
  running?: boolean;
}

export const DIRECTION_LABELS: Record<SyncDirection, string> = { upload: '上传同步', download: '下载同步' };

export const GROUP_LABELS: Record<PlanGroup, string> = {
  new: '新增',
  changed: '已修改',
  unchanged: '未变',
  byTime: '按时间判断',
  onlyAtDestination: '仅在目标端存在',
  filteredOut: '已被过滤',
  unusable: '无法同步',
};

/** Entries the user may untick: what the run would send or remove. */
export function tickable(entry: PlanEntry): boolean {
  return entry.transfer || entry.remove;
}

/** The plan split for the dialog: the list with checkboxes, and what is shown apart. */
export function splitPlan(entries: readonly PlanEntry[]): { ticking: PlanEntry[]; apart: PlanEntry[] } {
  const ticking: PlanEntry[] = [];
  const apart: PlanEntry[] = [];
  for (const e of entries) {
    if (tickable(e)) ticking.push(e);
    // files only at the destination are shown even when the pair keeps them: the user sees
    // what a run with removal would take away
    else if (e.group === 'filteredOut' || e.group === 'byTime' || e.group === 'unusable' || e.group === 'onlyAtDestination') apart.push(e);
  }
  return { ticking, apart };
}

/** What the ticked list would do: sends and removals not unticked. */
export function selectionCounts(ticking: readonly PlanEntry[], unticked: ReadonlySet<string>): { sends: number; removals: number } {
  let sends = 0;
  let removals = 0;
  for (const e of ticking) {
    if (unticked.has(e.path)) continue;
    if (e.transfer) sends++;
    else if (e.remove) removals++;
  }
  return { sends, removals };
}

/** The run is sent the paths unticked, which stay few when most of 20 000 entries go. */
export function untickedPaths(ticking: readonly PlanEntry[], unticked: ReadonlySet<string>): string[] {
  return ticking.filter((e) => unticked.has(e.path)).map((e) => e.path);
}

/** Ticks or unticks every entry of the list at once. */
export function tickAll(ticking: readonly PlanEntry[], on: boolean): Set<string> {
  return on ? new Set() : new Set(ticking.map((e) => e.path));
}

/** The line of a group's count, "新增 3 · 已修改 1 · …", groups with none left out. */
export function countsLine(counts: Partial<Record<PlanGroup, number>>): string {
  const parts = (Object.keys(GROUP_LABELS) as PlanGroup[])
    .filter((g) => (counts[g] ?? 0) > 0)
    .map((g) => `${GROUP_LABELS[g]} ${counts[g]}`);
  return parts.length > 0 ? parts.join(' · ') : '两端没有文件';
}

/** The report in one line: "已发送 12 个，跳过 1 个，删除 0 个，失败 2 个". */
export function reportText(report: SyncReport): string {
  const failed = report.failedCount ?? report.failed.length;
  return `已发送 ${report.sent} 个，跳过 ${report.skipped} 个，删除 ${report.removed} 个，失败 ${failed} 个`;
}

/** The tone of a report's toast: an error when anything failed. */
export function reportTone(report: SyncReport): 'ok' | 'error' {
  return (report.failedCount ?? report.failed.length) > 0 ? 'error' : 'ok';
}

/** Patterns typed one per line or separated by commas. */
export function parsePatterns(text: string): string[] {
  return text
    .split(/[\n,，]/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/** "/home/u/photos → pub/backup/" or the other way, as the pair goes. */
export function pairTitle(pair: Pick<SyncPair, 'localFolder' | 'bucket' | 'prefix' | 'direction'>): string {
  const remote = `${pair.bucket}/${pair.prefix}`;
  return pair.direction === 'upload' ? `${pair.localFolder} → ${remote}` : `${remote} → ${pair.localFolder}`;
}
