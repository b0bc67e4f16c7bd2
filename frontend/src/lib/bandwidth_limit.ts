/** The most a limit can be, in KiB/s (1 GiB/s); the back end holds the same bound. */
export const MAX_LIMIT_KIB = 1024 * 1024;

/** What a limit field shows: empty for no limit. */
export function limitShown(kib: number): string {
  return kib > 0 ? String(kib) : '';
}

/**
 * What leaving a limit field does: the limit to save (0 = 不限), null when nothing changed, or
 * why the typed text cannot be a limit (the limit in effect stays).
 */
export function limitEdit(
  label: string,
  typed: string,
  current: number,
): { send: number } | { refused: string } | null {
  const t = typed.trim();
  let send = 0;
  if (t !== '') {
    if (!/^\d+$/.test(t)) return { refused: `${label}须为整数 KiB/s，留空或 0 为不限` };
    send = Number(t);
    if (send > MAX_LIMIT_KIB) return { refused: `${label}应在 0 到 ${MAX_LIMIT_KIB} KiB/s 之间（0 为不限）` };
  }
  return send === current ? null : { send };
}
