// Which folder crumbs the breadcrumb can show in the room it has.

/**
 * Index of the first folder crumb to show, given each crumb's width (its separator
 * included), the room beside the bucket's crumb and the width of the "…" crumb that
 * stands for the hidden ones. Crumbs are hidden from the top down so the folder shown
 * and its nearest parents stay; the last crumb is never hidden. 0 when all fit.
 */
export function firstShownCrumb(widths: readonly number[], room: number, ellipsis: number): number {
  let tail = widths.reduce((sum, w) => sum + w, 0);
  if (tail <= room) return 0;
  for (let start = 1; start < widths.length; start++) {
    tail -= widths[start - 1] ?? 0;
    if (ellipsis + tail <= room) return start;
  }
  return Math.max(widths.length - 1, 0);
}
