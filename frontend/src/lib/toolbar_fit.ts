// How many toolbar buttons give way to the "更多" menu in a narrow window.

/**
 * Number of buttons, counted from the left, that move into the "更多" menu so that the
 * rest and the "更多" button itself fit in `room` px, each button taking `step` px.
 */
export function overflowCount(count: number, room: number, step: number): number {
  if (count * step <= room) return 0;
  const kept = Math.max(Math.floor(room / step) - 1, 0);
  return count - Math.min(kept, count);
}
