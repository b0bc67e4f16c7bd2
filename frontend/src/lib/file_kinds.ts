const IMAGE = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp'];
const ARCHIVE = ['rar', 'zip', '7z', 'gz', 'xz', 'tar'];
const PROGRAM = ['exe', 'deb', 'msi'];
const TEXT = [
  'txt', 'md', 'text', 'json', 'js', 'jsx', 'ts', 'tsx', 'css', 'scss', 'less', 'html', 'go', 'yml',
  'yaml', 'c', 'cpp', 'h', 'hpp', 'java', 'kt', 'py', 'rb', 'rs', 'php', 'sh', 'bat', 'sql', 'ini',
  'conf', 'editorconfig',
  // logs, data and settings
  'log', 'csv', 'tsv', 'xml', 'toml', 'cfg', 'properties', 'env', 'jsonl', 'ndjson', 'json5', 'srt',
  'vtt', 'rst', 'adoc', 'tex', 'diff', 'patch', 'gitignore', 'gitattributes', 'dockerignore', 'npmrc',
  // more program sources and scripts
  'mjs', 'cjs', 'vue', 'svelte', 'htm', 'sass', 'cc', 'cxx', 'hh', 'm', 'cs', 'swift', 'scala', 'dart',
  'lua', 'pl', 'r', 'zsh', 'bash', 'fish', 'ps1', 'cmd', 'gradle', 'cmake', 'mk', 'proto', 'graphql',
];
// Kinds known not to be text, besides images, archives and programs: never looked into.
const NOT_TEXT = [
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'odt', 'ods', 'odp', 'mp3', 'mp4', 'm4a', 'mov',
  'avi', 'mkv', 'webm', 'wav', 'flac', 'ogg', 'aac', 'ico', 'tif', 'tiff', 'psd', 'heic', 'ttf', 'otf',
  'woff', 'woff2', 'iso', 'dmg', 'apk', 'jar', 'bz2', 'zst', 'tgz', 'so', 'dll', 'db',
  'sqlite', 'class', 'o', 'a', 'pyc', 'wasm',
];
// Images a Markdown reference can embed: bmp does not count. Judged by the key,
// since a private link ends in its query.
const LINK_IMAGE = ['jpg', 'jpeg', 'png', 'gif', 'webp'];

function endsWithExt(text: string, exts: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return exts.some((e) => lower.endsWith('.' + e));
}

// Names of the page's own icon pictures (framed picture, package, gear, page,
// folder, lock, globe), drawn the same without an emoji font.
export type FileIconName = 'picture' | 'package' | 'gear' | 'page';

export function fileIcon(key: string): FileIconName {
  if (endsWithExt(key, IMAGE)) return 'picture';
  if (endsWithExt(key, ARCHIVE)) return 'package';
  if (endsWithExt(key, PROGRAM)) return 'gear';
  return 'page';
}

export type PreviewKind = 'img' | 'text';

/** How a key opens in the preview, or null when it cannot be previewed. */
export function previewKind(key: string): PreviewKind | null {
  if (endsWithExt(key, IMAGE)) return 'img';
  if (endsWithExt(key, TEXT)) return 'text';
  return null;
}

/** True when the name tells nothing of the kind, so the first bytes must (no extension, or an unknown one). */
export function kindUnknown(key: string): boolean {
  if (previewKind(key) !== null) return false;
  return ![ARCHIVE, PROGRAM, NOT_TEXT].some((exts) => endsWithExt(key, exts));
}

export function isShareImage(key: string): boolean {
  return endsWithExt(key, LINK_IMAGE);
}

export const FOLDER_ICON = 'folder';

export function bucketIcon(isPrivate: number): 'lock' | 'globe' {
  return isPrivate === 1 ? 'lock' : 'globe';
}
