import { describe, expect, it } from 'vitest';
import { virtualWindow, type TallRow } from './virtual_window';

describe('virtual window', () => {
  it('draws every row in view, few beyond it, and keeps the list its whole height, over a sweep of lists and offsets', () => {
    const h = 10;
    const talls: TallRow[][] = [[], [{ index: 0, extra: 95 }], [{ index: 7, extra: 300 }, { index: 3, extra: 15 }], [{ index: 49, extra: 40 }]];
    for (const count of [0, 1, 5, 50])
      for (const viewport of [0, 35, 120])
        for (const tall of talls)
          for (let scrollTop = -20; scrollTop <= 900; scrollTop += 7) {
            const where = `count ${count} view ${viewport} tall ${JSON.stringify(tall)} at ${scrollTop}`;
            const heights = Array.from({ length: count }, (_, i) => h + tall.filter((t) => t.index === i && i < count).reduce((s, t) => s + t.extra, 0));
            const tops = heights.map((_, i) => heights.slice(0, i).reduce((s, x) => s + x, 0));
            const total = heights.reduce((s, x) => s + x, 0);
            const w = virtualWindow({ count, scrollTop, viewport, rowHeight: h, overscan: 2, tall });
            expect(w.total, where).toBe(total);
            expect(w.before + heights.slice(w.first, w.end).reduce((s, x) => s + x, 0) + w.after, where).toBe(total);
            // the view as the browser clamps it
            const top = Math.min(Math.max(0, scrollTop), Math.max(0, total - viewport));
            heights.forEach((height, i) => {
              const seen = tops[i] + height > top && tops[i] < top + viewport;
              if (seen) expect(i >= w.first && i < w.end, `${where}: row ${i} in view`).toBe(true);
            });
            expect(w.end - w.first, where).toBeLessThanOrEqual(Math.ceil(viewport / h) + 1 + 2 * 2 + 1);
            if (count > 0) expect(w.end, where).toBeGreaterThan(w.first);
          }
  });
});
