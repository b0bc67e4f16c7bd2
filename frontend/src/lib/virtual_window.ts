// Which rows of a long list of equal rows to draw, when a few of them are taller (a job shown
// open): those in view and a few on either side, with the heights of the rows left out standing
// in for them so that the scroll bar keeps its length.

export interface TallRow {
  index: number;
  /** Height beyond the common row height. */
  extra: number;
}

export interface VirtualInput {
  count: number;
  scrollTop: number;
  viewport: number;
  rowHeight: number;
  overscan: number;
  /** Rows taller than the rest, in any order. */
  tall?: readonly TallRow[];
}

export interface VirtualWindow {
  first: number;
  /** One past the last row drawn. */
  end: number;
  /** Heights standing in for the rows above and below those drawn. */
  before: number;
  after: number;
  total: number;
}

function sortedTall(tall: readonly TallRow[] | undefined, count: number): TallRow[] {
  return (tall ?? []).filter((t) => t.index >= 0 && t.index < count && t.extra > 0).sort((a, b) => a.index - b.index);
}

/** Top of row `i`. */
function offsetOf(i: number, h: number, tall: readonly TallRow[]): number {
  let y = i * h;
  for (const t of tall) if (t.index < i) y += t.extra;
  return y;
}

/** The row under height `y` (clamped to the list). */
function indexAt(y: number, count: number, h: number, tall: readonly TallRow[]): number {
  let shift = 0;
  for (const t of tall) {
    const top = t.index * h + shift;
    if (y < top) break;
    if (y < top + h + t.extra) return t.index;
    shift += t.extra;
  }
  return Math.min(count - 1, Math.max(0, Math.floor((y - shift) / h)));
}

export function virtualWindow({ count, scrollTop, viewport, rowHeight, overscan, tall }: VirtualInput): VirtualWindow {
  const n = Math.max(0, Math.floor(count));
  const h = rowHeight > 0 ? rowHeight : 1;
  const pad = Math.max(0, Math.floor(overscan));
  const rows = sortedTall(tall, n);
  const total = offsetOf(n, h, rows);
  if (n === 0) return { first: 0, end: 0, before: 0, after: 0, total };
  const view = Math.max(0, viewport);
  // scrolled past the end (rows went away before the scroll offset followed): the last rows
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, total - view));
  const first = Math.max(0, indexAt(top, n, h, rows) - pad);
  const end = Math.min(n, indexAt(top + view, n, h, rows) + 1 + pad);
  const before = offsetOf(first, h, rows);
  return { first, end, before, after: total - offsetOf(end, h, rows), total };
}
