// Which rows of a long list to draw: those in view and a few on either side, with the heights
// of the rows left out standing in for them so that the scroll bar keeps its length.

export interface WindowInput {
  /** Rows in the list. */
  count: number;
  /** The scroll offset of the rows' container, from the top of the first row. */
  scrollTop: number;
  /** Height of the visible part. */
  viewport: number;
  /** Height of one row, its gap included. */
  rowHeight: number;
  /** Rows drawn beyond each edge of the view, so that a quick scroll does not show blank. */
  overscan: number;
}

export interface RowWindow {
  /** First row drawn. */
  first: number;
  /** One past the last row drawn. */
  end: number;
  /** Heights standing in for the rows above and below the ones drawn. */
  before: number;
  after: number;
}

export function rowWindow({ count, scrollTop, viewport, rowHeight, overscan }: WindowInput): RowWindow {
  const n = Math.max(0, Math.floor(count));
  const h = rowHeight > 0 ? rowHeight : 1;
  const pad = Math.max(0, Math.floor(overscan));
  const seen = Math.max(1, Math.ceil(Math.max(0, viewport) / h));
  const top = Math.max(0, scrollTop);
  let first = Math.floor(top / h) - pad;
  let end = Math.ceil((top + Math.max(0, viewport)) / h) + pad;
  // Scrolled past the end (rows went away before the scroll offset followed): draw the last rows.
  if (first > n - seen) first = n - seen - pad;
  first = Math.min(n, Math.max(0, first));
  end = Math.min(n, Math.max(first, end, first + seen));
  return { first, end, before: first * h, after: (n - end) * h };
}

/** Entrance animation delay of a row, in seconds; null for rows drawn without one. */
export function entranceDelay(index: number, animate: boolean): number | null {
  if (!animate || index >= ENTRANCE_ROWS) return null;
  return Math.round(index * STAGGER * 1000) / 1000;
}

// Rows after these appear at once: the stagger of the first screen stays near 0.3 s.
export const ENTRANCE_ROWS = 16;
const STAGGER = 0.02;
