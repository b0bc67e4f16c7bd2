const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(n?: number | null): string {
  if (!n) return '0 B';
  // Past the last unit the count stays in TB (e.g. "2048 TB") rather than an unknown unit.
  const i = Math.min(Math.floor(Math.log(n) / Math.log(1024)), UNITS.length - 1);
  const value = n / Math.pow(1024, i);
  return `${String(Number(value.toFixed(2)))} ${UNITS[i]}`;
}
