import { formatSize } from './format_size';

export interface ObjectDetails {
  key: string;
  size: number;
  mimeType: string;
  putTime: number; // 100-nanosecond units since 1970, as the service counts
  type: number;
  hash: string;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** Local time to the minute, "2026-12-15 14:03". */
export function formatPutTime(putTime: number): string {
  if (!Number.isFinite(putTime) || putTime <= 0) return '—';
  const d = new Date(Math.floor(putTime / 10000));
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** Bytes grouped by thousands, then the short form when it says more: "1,536 字节 (1.5 KB)". */
export function formatSizeDetail(size: number): string {
  const bytes = `${size.toLocaleString('en-US')} 字节`;
  return size < 1024 ? bytes : `${bytes} (${formatSize(size)})`;
}

const STORAGE_CLASSES = ['标准存储', '低频存储', '归档存储', '深度归档存储', '归档直读存储'];

export function storageClassLabel(type: number): string {
  return STORAGE_CLASSES[type] ?? `未知 (${type})`;
}

/** "type/subtype" in printable ASCII without spaces, as the back end accepts it. */
export function isMediaType(text: string): boolean {
  return /^[\x21-\x2e\x30-\x7e]+\/[\x21-\x2e\x30-\x7e]+$/.test(text) && text.length <= 255;
}
