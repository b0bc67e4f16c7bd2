// A fake back end for looking at the page in a plain browser (`vite build --mode mock`).
// Never part of the production bundle: the mock mode's resolver swaps it in for ./bridge.

import { transferOps } from './mock_transfers';
import { syncOps } from './mock_sync';
import { settingsOps } from './mock_settings';
import { trashOps } from './mock_trash';

type Listener = (payload: any) => void;
const listeners = new Map<string, Set<Listener>>();

function emit(event: string, payload: unknown): void {
  for (const fn of listeners.get(event) ?? []) fn(payload);
}

const buckets = [
  { name: 'photos', private: 0 },
  { name: 'vault', private: 1 },
  { name: 'empty-bucket', private: 0 },
];
const objects: Record<string, Set<string>> = {
  photos: new Set([
    'holiday/',
    'holiday/beach.jpg',
    'holiday/notes.md',
    'holiday/2024/',
    'holiday/2024/sea.png',
    'docs/readme.txt',
    'docs/report.pdf',
    'archive.zip',
    'setup.exe',
    'cat.png',
    'config.json',
  ]),
  vault: new Set(['keys/', 'secret.txt', 'photo.jpg', 'cold/', 'cold/tape-2019.tar']),
  'empty-bucket': new Set(),
};
// Archived and not restored: moves and copies of these are refused as the service refuses them.
const archived = new Set(['vault/cold/tape-2019.tar']);
// A size of its own for each key, the same in listings, measures and the trash.
const sizeOf = (key: string) => key.endsWith('/') ? 0 : 1024 * (3 + ([...key].reduce((n, c) => n * 31 + c.charCodeAt(0), 7) % 2000));
const contents = new Map<string, string>([['photos/holiday/notes.md', '# Notes\n\nPack sunscreen.\n']]);

function listing(bucket: string, prefix: string) {
  const dirs = new Set<string>();
  const files: string[] = [];
  for (const key of [...(objects[bucket] ?? [])].sort()) {
    if (!key.startsWith(prefix)) continue;
    const rest = key.slice(prefix.length);
    const slash = rest.indexOf('/');
    if (slash >= 0 && slash < rest.length - 1) dirs.add(prefix + rest.slice(0, slash + 1));
    else if (rest === '') files.unshift(key);
    else if (rest.endsWith('/')) dirs.add(key);
    else files.push(key);
  }
  return { dirs: [...dirs], files };
}

function picture(width: number, height: number): string {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d')!;
  const grad = g.createLinearGradient(0, 0, width, height);
  grad.addColorStop(0, '#4a90d9');
  grad.addColorStop(1, '#f5a623');
  g.fillStyle = grad;
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#ffffff';
  g.font = '48px sans-serif';
  g.fillText('tarnwick mock screen', 60, 120);
  return c.toDataURL('image/png');
}


const mimes = new Map<string, string>();
const settings = settingsOps();

const ops: Record<string, (...a: any[]) => unknown> = {
  LoadSecretKey: () => sessionStorage.getItem('mock-sk') ?? '',
  SaveSecretKey: (sk: string) => void sessionStorage.setItem('mock-sk', sk),
  AKSK: (_ak: string, sk: string) => sk === 'good',
  Get_bucket: () => buckets,
  Get_dirlist: (b: string, p: string) => listing(b, p),
  ListPage: (b: string, p: string) => {
    const l = listing(b, p);
    const files = (l.files ?? []).map((key: string) => ({ key, size: sizeOf(key), putTime: 0, mimeType: '', type: 0, hash: '' }));
    return { dirs: l.dirs ?? [], files, marker: '' };
  },
  CreateFolder: (b: string, k: string) => (objects[b]!.add(k), '创建完成'),
  CreateFile: (b: string, k: string) => (objects[b]!.add(k), '创建完成'),
  Rename: (b: string, from: string, _b2: string, to: string) => {
    objects[b]!.delete(from);
    objects[b]!.add(to);
    return '重命名成功';
  },
  Delete: (b: string, keys: string[]) => {
    keys.forEach((k) => objects[b]!.delete(k));
    return String(keys.length);
  },
  BatchMove: (_s: string, _d: string, map: Record<string, string>) => '成功移动数量:' + Object.keys(map).length,
  BatchCopy: (_s: string, _d: string, map: Record<string, string>) => '成功复制数量:' + Object.keys(map).length,
  TransferPairs: (kind: string, s: string, d: string, pairs: { source: string; target: string }[]) => {
    const unrestored: string[] = [];
    let done = 0;
    for (const p of pairs) {
      const keys = p.source.endsWith('/') ? [...objects[s]!].filter((k) => k.startsWith(p.source)) : [p.source];
      for (const key of keys) {
        if (archived.has(`${s}/${key}`)) {
          unrestored.push(key);
          continue;
        }
        if (kind === 'move') objects[s]!.delete(key);
        objects[d]!.add(p.target + key.slice(p.source.length));
        done++;
      }
    }
    const failures = unrestored.map((key) => ({ key, error: 'archive unrestored' }));
    let text = (kind === 'move' ? '成功移动数量:' : '成功复制数量:') + done;
    if (failures.length > 0) text += `，失败数量:${failures.length}，首个错误:archive unrestored`;
    return { text, done, refused: failures.length, failures, conflicts: [], stopped: '', notReached: 0, unrestored };
  },
  SourceShare: (b: string, k: string, e: number) => {
    if (/\.(png|jpe?g|gif|webp|bmp)$/i.test(k) && e === 3600) return picture(640, 400);
    const base = `http://${b}.example.test/${k}`;
    return b === 'vault' ? `${base}?e=${Math.floor(Date.now() / 1000) + e}&token=ak:sig` : base;
  },
  GetFileContentStatus: (link: string) => {
    const text = ops.GetFileContent!(link) as string;
    return text.startsWith('拉取失败: ') ? { status: 0, text: text.slice(6) } : { status: 200, text };
  },
  ExistingKeys: (b: string, keys: string[]) =>
    [...(objects[b] ?? [])].filter((k) => keys.some((want) => k === want || (want.endsWith('/') && k.startsWith(want)))),
  ResolveUploadConflict: () => undefined,
  StatObject: (b: string, k: string) => {
    if (!objects[b]?.has(k)) throw new Error('no such file or directory');
    const mimeType = mimes.get(`${b}/${k}`) ?? 'application/octet-stream';
    return { key: k, size: 153600, mimeType, putTime: Date.now() * 10000, type: 0, hash: 'FmockHash' };
  },
  ChangeMime: (b: string, k: string, m: string) => (mimes.set(`${b}/${k}`, m), m),
  GetFileContent: (link: string) => {
    const m = /^https?:\/\/([^.]+)\.example\.test\/([^?]*)/.exec(link);
    if (!m) return '拉取失败: bad link';
    return contents.get(`${m[1]}/${m[2]}`) ?? 'hello from ' + m[2];
  },
  SaveAndEdit: (b: string, k: string, text: string) => {
    contents.set(`${b}/${k}`, text);
    emit('showToast', { text: '保存成功', tone: 'ok' });
  },
  SaveAndEditSeen: (b: string, k: string, text: string) => {
    contents.set(`${b}/${k}`, text);
    emit('showToast', { text: '保存成功', tone: 'ok' });
  },
  GetScreenshot: () => {
    const url = picture(window.innerWidth, window.innerHeight);
    return { width: window.innerWidth, height: window.innerHeight, base64: url.slice(url.indexOf(',') + 1) };
  },
  UploadBase64Image: (b64: string, _b: string, p: string) => {
    (window as unknown as { __lastUpload?: string }).__lastUpload = b64;
    emit('showMsg', '上传成功: ' + p + 'screenshot.png');
  },
  ...transferOps(emit),
  ...syncOps(emit),
  ...settings,
  ...trashOps({ objects, archived, sizeOf, keepDays: () => (settings.GetTransferSettings!() as { trashKeepDays: number }).trashKeepDays }),
  Upload: () => (emit('showToast', { text: '已加入上传队列', tone: 'ok' }), ''),
  UploadAs: () => (emit('showToast', { text: '已加入上传队列', tone: 'ok' }), ''),
  UploadFolderAs: () => (emit('showToast', { text: '已加入上传队列', tone: 'ok' }), ''),
  Download: () => (emit('showToast', { text: '已加入下载队列', tone: 'ok' }), ''),
  DownloadListed: () => (emit('showToast', { text: '已加入下载队列', tone: 'ok' }), ''),
};

export async function call<T = unknown>(op: string, ...args: unknown[]): Promise<T> {
  await new Promise((r) => setTimeout(r, 30));
  const fn = ops[op];
  if (!fn) return undefined as T;
  return fn(...args) as T;
}

export function on(event: string, fn: Listener): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

// Looked at as the window: its buttons are shown and the back end never goes away.
export const isNativeWindow = true;

export function onHostState(_fn: (state: 'connected' | 'gone' | 'replaced') => void): () => void {
  return () => undefined;
}

// pushes reach the page without a stream
export function streamOpened(): boolean {
  return true;
}

export function onStreamOpen(_fn: () => void): () => void {
  return () => undefined;
}

export const win = {
  minimise(): void {},
  toggleMaximise(): void {},
  fullscreen(_on: boolean): void {},
  hide(): void {},
  show(): void {},
  quit(): void {},
  async clipboardWrite(_text: string): Promise<boolean> {
    return true;
  },
};

export async function sendDroppedFile(name: string, _file: Blob): Promise<string> {
  return 'drop-' + name;
}
