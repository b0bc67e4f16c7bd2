import { describe, expect, it } from 'vitest';
import {
  countsLine,
  pairTitle,
  parsePatterns,
  reportText,
  reportTone,
  selectionCounts,
  splitPlan,
  tickAll,
  untickedPaths,
  type PlanEntry,
} from './sync_plan';

const entry = (path: string, group: PlanEntry['group'], transfer = false, remove = false): PlanEntry => ({ path, group, transfer, remove });

const plan: PlanEntry[] = [
  entry('a.txt', 'new', true),
  entry('b.txt', 'changed', true),
  entry('c.txt', 'byTime', true), // judged by time and found newer: sent, so it is ticked
  entry('d.txt', 'byTime'),
  entry('e.txt', 'unchanged'),
  entry('f.txt', 'onlyAtDestination', false, true),
  entry('g.txt', 'onlyAtDestination'),
  entry('node_modules/', 'filteredOut'),
  entry('bad\\name', 'unusable'),
];

describe('the plan in the dialog', () => {
  it('lists what the run would do for ticking and shows the rest apart', () => {
    const { ticking, apart } = splitPlan(plan);
    expect(ticking.map((e) => e.path)).toEqual(['a.txt', 'b.txt', 'c.txt', 'f.txt']);
    expect(apart.map((e) => e.path)).toEqual(['d.txt', 'g.txt', 'node_modules/', 'bad\\name']);
  });

  it('sends only the unticked paths and counts what stays ticked', () => {
    const { ticking } = splitPlan(plan);
    const cases: { off: string[]; sends: number; removals: number }[] = [
      { off: [], sends: 3, removals: 1 },
      { off: ['f.txt'], sends: 3, removals: 0 },
      { off: ['a.txt', 'c.txt', 'not-in-plan'], sends: 1, removals: 1 },
    ];
    for (const c of cases) {
      const off = new Set(c.off);
      expect(selectionCounts(ticking, off)).toEqual({ sends: c.sends, removals: c.removals });
      expect(untickedPaths(ticking, off)).toEqual(c.off.filter((p) => p !== 'not-in-plan'));
    }
    expect(untickedPaths(ticking, tickAll(ticking, false))).toEqual(['a.txt', 'b.txt', 'c.txt', 'f.txt']);
    expect(selectionCounts(ticking, tickAll(ticking, true))).toEqual({ sends: 3, removals: 1 });
  });

  it('keeps the call small for a large plan with one entry unticked', () => {
    const big = Array.from({ length: 20000 }, (_, i) => entry(`f${i}`, 'new', true));
    expect(untickedPaths(big, new Set(['f123']))).toEqual(['f123']);
  });
});

describe('texts', () => {
  it('tells the counts of the groups that have entries', () => {
    expect(countsLine({ new: 3, changed: 1, unchanged: 0, byTime: 2 })).toBe('新增 3 · 已修改 1 · 按时间判断 2');
    expect(countsLine({})).toBe('两端没有文件');
  });

  it('tells the report, its failures whole even when only some are named', () => {
    const report = { sent: 12, skipped: 1, removed: 0, failed: [{ path: 'x', reason: 'r' }], failedCount: 2 };
    expect(reportText(report)).toBe('已发送 12 个，跳过 1 个，删除 0 个，失败 2 个');
    expect(reportTone(report)).toBe('error');
    expect(reportTone({ sent: 1, skipped: 0, removed: 0, failed: [] })).toBe('ok');
  });

  it('reads patterns one a line or separated by commas', () => {
    expect(parsePatterns('*.tmp\n node_modules/ ,，.*\n\n')).toEqual(['*.tmp', 'node_modules/', '.*']);
  });

  it('names a pair in the direction it goes', () => {
    const pair = { localFolder: '/home/u/p', bucket: 'pub', prefix: 'b/', direction: 'upload' as const };
    expect(pairTitle(pair)).toBe('/home/u/p → pub/b/');
    expect(pairTitle({ ...pair, direction: 'download' })).toBe('pub/b/ → /home/u/p');
  });
});
