import { formatSize } from './format_size';

export interface ObjectDetails {
  key: string;
  size: number;
  mimeType: string;
  putTime: number; // 100-nanosecond units since 1970, as the service counts
  type: number;
  hash: string;
  /** 1 restoring, 2 restored; 0 (or absent) frozen, for archived classes. */
  restoreStatus?: number;
  /** When this program asked for the restore under way (Unix seconds); absent when it did not. */
  restoreAskedAt?: number;
  /** Dates of the stages ahead, in seconds, as the service reports them. */
  expiration?: number;
  transitionToIA?: number;
  transitionToArchiveIR?: number;
  transitionToARCHIVE?: number;
  transitionToDeepArchive?: number;
  /** x-qn-meta-* entries by name. */
  meta?: Record<string, string>;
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

export const STORAGE_CLASSES = ['标准存储', '低频存储', '归档存储', '深度归档存储', '归档直读存储', '智能分层存储'];

export function storageClassLabel(type: number): string {
  return STORAGE_CLASSES[type] ?? `未知 (${type})`;
}

export const MEDIA_TYPE_REASONS = {
  empty: '请填写文件类型',
  long: '文件类型不能超过 255 个字符',
  ascii: '文件类型只能含 ASCII 字母、数字、符号和空格',
  shape: '文件类型应写作“类型/子类型”，如 text/plain',
  token: "类型和子类型只能含字母、数字和 !#$%&'*+-.^_`|~",
  separator: '参数前要用分号隔开，如 text/plain; charset=utf-8',
  parameter: '参数应写作“名称=值”，如 charset=utf-8',
  quote: '参数值的引号没有闭合',
} as const;

const TCHAR = /[!#$%&'*+\-.^_`|~0-9A-Za-z]/;

/**
 * Why a file type is refused, or '' when it is a media type: `type/subtype` with optional
 * `; name=value` parameters (values a token or a quoted string), as HTTP's Content-Type has it.
 * The back end applies the same rule (media_type_cases.json holds the cases both check).
 */
export function mediaTypeProblem(text: string): string {
  const R = MEDIA_TYPE_REASONS;
  if (text === '') return R.empty;
  if (text.length > 255) return R.long;
  if (!/^[\x20-\x7e]*$/.test(text)) return R.ascii;
  let i = 0;
  const token = (): string => {
    const from = i;
    while (i < text.length && TCHAR.test(text[i]!)) i++;
    return text.slice(from, i);
  };
  const spaces = () => {
    while (text[i] === ' ') i++;
  };
  const type = token();
  if (text[i] !== '/') return text.includes('/') ? R.token : R.shape;
  if (type === '') return R.shape;
  i++;
  if (token() === '') return i === text.length ? R.shape : R.token;
  if (i < text.length && text[i] !== ' ' && text[i] !== ';') return R.token;
  for (;;) {
    spaces();
    if (i === text.length) return '';
    if (text[i] !== ';') return R.separator;
    i++;
    spaces();
    if (i === text.length || text[i] === ';') continue;
    if (token() === '' || text[i] !== '=') return R.parameter;
    i++;
    if (text[i] === '"') {
      i++;
      while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
      if (i >= text.length) return R.quote;
      i++;
    } else if (token() === '') {
      return R.parameter;
    }
    if (i < text.length && text[i] !== ' ' && text[i] !== ';') return R.separator;
  }
}

export function isMediaType(text: string): boolean {
  return mediaTypeProblem(text) === '';
}
