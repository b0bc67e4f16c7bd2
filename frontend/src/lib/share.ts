export interface Lifetime {
  label: string;
  seconds: number;
}

export const LIFETIMES: Lifetime[] = [
  { label: '5分钟', seconds: 300 },
  { label: '1天', seconds: 86400 },
  { label: '3天', seconds: 259200 },
  { label: '7天', seconds: 604800 },
  { label: '1个月', seconds: 2592000 },
  { label: '3个月', seconds: 7776000 },
  { label: '1年', seconds: 31536000 },
  { label: '3年', seconds: 94608000 },
  { label: '10年', seconds: 315360000 },
  { label: '100年', seconds: 3153600000 },
];

export const DEFAULT_LIFETIME = 31536000;

export function displayLink(raw: string, https: boolean): string {
  return https ? raw.replace(/^http:/i, 'https:') : raw;
}

export function markdownImage(link: string): string {
  return '![](' + link + ')';
}

/** The last part of a key: what the user calls the file. */
export function shareName(key: string): string {
  return key.slice(key.lastIndexOf('/') + 1);
}

// Brackets in a name would end the link text early.
function markdownText(name: string): string {
  return name.replace(/[\\[\]]/g, (c) => '\\' + c);
}

/** An image embeds; any other file becomes a link named after it. */
export function markdownFor(name: string, link: string, isImg: boolean): string {
  return isImg ? markdownImage(link) : '[' + markdownText(name) + '](' + link + ')';
}

export interface ShareRow {
  key: string;
  raw: string;
  isImg: boolean;
}

export type CopyAllFormat = 'links' | 'markdown';

/** Every link that could be made, one a line; rows without a link are left out. */
export function copyAllText(rows: readonly ShareRow[], https: boolean, format: CopyAllFormat): string {
  return rows
    .filter((r) => r.raw !== '')
    .map((r) => {
      const link = displayLink(r.raw, https);
      return format === 'links' ? link : markdownFor(shareName(r.key), link, r.isImg);
    })
    .join('\n');
}
