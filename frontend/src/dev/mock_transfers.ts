// The mock page's transfer queue: a few single tasks and folder jobs, the whole list on
// TransferRows and numbered deltas after it. `?rows=N&jobFiles=M` fills the queue with N top rows,
// the first of them a job of M files (for the scroll benchmark). A download stopped on an
// archived object waits for its restore after 解冻后继续 as the back end's does, only faster; so do
// the moves and copies queued from a report's 解冻后继续.

type Row = Record<string, unknown>;
type Emit = (event: string, payload: unknown) => void;

const params = new URLSearchParams(typeof location === 'undefined' ? '' : location.search);
const wantRows = Number(params.get('rows') ?? 0);
const jobFiles = Number(params.get('jobFiles') ?? 2000);

function job(id: string, files: number, over: Row): Row {
  return {
    ID: id, Kind: 'job', Type: 'upload', Bucket: 'photos', LocalPath: '/home/u/photos-2024', RemotePath: 'backup/photos-2024/',
    Status: 'running', Reading: false, Found: files, Total: files, Done: 0, Failed: 0, Canceled: 0, Paused: 0, Running: 4,
    Waiting: files - 4, Conflicts: 0, Size: files * 2_400_000, Progress: 0, ErrMsg: '', Created: 0, ...over,
  };
}

function task(i: number): Row {
  const done = i % 3 !== 0;
  return {
    id: `t${i}`, type: i % 2 ? 'upload' : 'download', status: done ? 'done' : 'waiting', progress: done ? 100 : 0,
    localPath: `/home/u/files/file-${String(i).padStart(6, '0')}.bin`, remotePath: `files/file-${String(i).padStart(6, '0')}.bin`,
    bucket: 'photos', size: 1024 * (i + 1), current: done ? 1024 * (i + 1) : 0, errMsg: '', JobID: '',
  };
}

const rows = new Map<string, Row>();
const jobSizes = new Map<string, number>();
if (wantRows > 0) {
  rows.set('J1', job('J1', jobFiles, { Done: 1200, Progress: 1200 * 2_400_000 }));
  jobSizes.set('J1', jobFiles);
  for (let i = 1; i < wantRows; i++) rows.set(`t${i}`, task(i));
} else {
  rows.set('J1', job('J1', 2000, { Reading: true, Found: 12345, Total: 12345, Done: 1234, Progress: 1234 * 2_400_000 }));
  rows.set('J2', job('J2', 100000, { Type: 'download', Status: 'error', Done: 99998, Failed: 2, Running: 0, Waiting: 0, Progress: 100000 * 2_400_000, ErrMsg: '完成 99 998 个，失败 2 个', LocalPath: '/home/u/Downloads/archive', RemotePath: 'archive/' }));
  rows.set('J3', job('J3', 40, { Type: 'download', Status: 'asking', Done: 30, Skipped: 7, Clashes: 3, Paused: 3, Running: 0, Waiting: 0, Progress: 37 * 2_400_000, LocalPath: '/home/u/Downloads/albums', RemotePath: 'albums/' }));
  rows.set('6', { id: '6', type: 'upload', status: 'skipped', progress: 100, localPath: '/home/u/notes/plan.md', remotePath: 'notes/plan.md', bucket: 'photos', size: 2048, current: 2048, errMsg: '' });
  rows.set('1', { id: '1', type: 'upload', status: 'running', progress: 42, localPath: '/home/u/video/trip-2024-final-cut.mp4', remotePath: 'videos/trip.mp4', bucket: 'photos', size: 734003200, current: 308281344, errMsg: '' });
  rows.set('2', { id: '2', type: 'download', status: 'done', progress: 100, localPath: '/home/u/Downloads/cat.png', remotePath: 'cat.png', bucket: 'photos', size: 153600, current: 153600, errMsg: '' });
  rows.set('4', { id: '4', type: 'upload', status: 'error', progress: 10, localPath: '/home/u/big.iso', remotePath: 'big.iso', bucket: 'vault', size: 4294967296, current: 429496729, errMsg: 'connection reset' });
  rows.set('5', { id: '5', type: 'download', status: 'error', progress: 0, localPath: '/home/u/Downloads/tape-2019.tar', remotePath: 'cold/tape-2019.tar', bucket: 'vault', size: 52428800, current: 0, errMsg: 'archive unrestored', fileType: 0 });
  jobSizes.set('J1', 12345);
  jobSizes.set('J2', 100000);
  jobSizes.set('J3', 40);
}

let seq = 0;

// The mock's restores end this long after they are asked; the looks back off as the back end's do.
export const MOCK_RESTORE_SECONDS = 60;
const lookDelay = (attempt: number) => Math.min(5 * 2 ** attempt, 600);
const nowSeconds = () => Math.floor(Date.now() / 1000);

function fileOf(jobId: string, i: number): Row {
  const j = rows.get(jobId) ?? {};
  const done = Number(j.Done ?? 0);
  const failed = i >= done && i < done + Number(j.Failed ?? 0);
  const status = i < done ? 'done' : failed ? 'error' : i < done + Number(j.Running ?? 0) ? 'running' : 'waiting';
  const name = `IMG_${String(i).padStart(6, '0')}.jpg`;
  return {
    id: `${jobId}-${i}`, type: j.Type, status, progress: status === 'done' ? 100 : 0, localPath: `${j.LocalPath}/${name}`,
    remotePath: `${j.RemotePath}${name}`, bucket: j.Bucket, size: 2_400_000, current: status === 'done' ? 2_400_000 : 0,
    errMsg: failed ? '上传失败: 网络连接中断' : '', JobID: jobId,
  };
}

function jobTasks(jobId: string, offset: number, limit: number, filter: string) {
  const j = rows.get(jobId);
  if (!j) return { total: 0, tasks: [] };
  const all = jobSizes.get(jobId) ?? 0;
  const done = Number(j.Done);
  const range =
    filter === 'failed' ? [done, Number(j.Failed)] : filter === 'active' ? [done + Number(j.Failed), all - done - Number(j.Failed)] : [0, all];
  const tasks: Row[] = [];
  for (let i = offset; i < Math.min(range[1], offset + Math.min(limit, 500)); i++) tasks.push(fileOf(jobId, range[0] + i));
  return { total: range[1], tasks };
}

// One look at a waiting download: the first asks for the restore, a later one after the restore's
// time lets the download run.
function lookAtRestore(r: Row, now: number): Row {
  const wait = r.restore as Record<string, unknown>;
  if (Number(wait.nextLook) > now) return r;
  if (!wait.asked) return { ...r, restore: { ...wait, asked: true, askedAt: now, attempt: 0, nextLook: now + lookDelay(0) } };
  if (now >= Number(wait.askedAt) + MOCK_RESTORE_SECONDS) {
    const { restore: _done, ...rest } = r;
    // a move or copy is one request: done as soon as it may run
    if (r.type === 'move' || r.type === 'copy') return { ...rest, status: 'done', current: r.size, progress: 100 };
    return { ...rest, status: 'running', current: 0, progress: 0 };
  }
  const attempt = Number(wait.attempt) + 1;
  return { ...r, restore: { ...wait, attempt, nextLook: now + lookDelay(attempt) } };
}

function continueAfterRestore(id: string, days: unknown, emit: Emit): void {
  if (typeof days !== 'number' || !Number.isInteger(days) || days < 1 || days > 7) throw new Error('解冻天数应在 1 到 7 之间');
  const r = rows.get(id);
  if (!r) throw new Error('找不到这个任务');
  if (r.type === 'upload' || (r.status !== 'error' && r.status !== 'paused')) throw new Error('只有停下的下载任务可以解冻后继续');
  const restore = { days, asked: false, attempt: 0, nextLook: 0, askedAt: 0, lastFailure: '', objectType: 2 };
  const next = { ...r, status: 'restoring', errMsg: '', restore };
  rows.set(id, next);
  emit('TransferDelta', { seq: ++seq, changed: [next], removed: [] });
}

let objectTasks = 0;

function continueTransferAfterRestore(kind: string, src: string, dst: string, pairs: unknown, days: unknown, emit: Emit): void {
  if (kind !== 'move' && kind !== 'copy') throw new Error('kind must be "move" or "copy"');
  if (typeof days !== 'number' || !Number.isInteger(days) || days < 1 || days > 7) throw new Error('解冻天数应在 1 到 7 之间');
  const list = Array.isArray(pairs) ? (pairs as { source: string; target: string; overwrite?: boolean }[]) : [];
  if (list.length === 0) throw new Error('没有要解冻的文件');
  const changed: Row[] = [];
  for (const p of list) {
    const id = `r${++objectTasks}`;
    const restore = { days, asked: false, attempt: 0, nextLook: 0, askedAt: 0, lastFailure: '', objectType: 2 };
    const row: Row = {
      id, type: kind, status: 'restoring', progress: 0, localPath: '', remotePath: p.source, bucket: src, size: 52428800,
      current: 0, errMsg: '', dstBucket: dst, dstKey: p.target, restore,
    };
    rows.set(id, row);
    changed.push(row);
  }
  emit('TransferDelta', { seq: ++seq, changed, removed: [] });
}

function change(id: string, over: Row, emit: Emit): string {
  const r = rows.get(id);
  if (!r) return '没有这个任务';
  const next = { ...r, ...over };
  rows.set(id, next);
  emit('TransferDelta', { seq: ++seq, changed: [next], removed: [] });
  return '';
}

export function transferOps(emit: Emit): Record<string, (...a: any[]) => unknown> {
  // the moving rows, once a second
  setInterval(() => {
    const changed: Row[] = [];
    const now = nowSeconds();
    for (const [id, r] of rows) {
      if (r.status === 'restoring') {
        const next = lookAtRestore(r, now);
        if (next !== r) {
          rows.set(id, next);
          changed.push(next);
        }
      } else if (r.Kind === 'job' && r.Status === 'running' && Number(r.Done) < Number(r.Total) - Number(r.Failed)) {
        const next = { ...r, Done: Number(r.Done) + 3, Progress: Number(r.Progress) + 3 * 2_400_000 };
        rows.set(id, next);
        changed.push(next);
      } else if (r.status === 'running') {
        const next: Row = { ...r, current: Math.min(Number(r.size), Number(r.current) + 3_000_000) };
        next.progress = Math.floor((100 * Number(next.current)) / Number(next.size));
        rows.set(id, next);
        changed.push(next);
      }
    }
    if (changed.length > 0) emit('TransferDelta', { seq: ++seq, changed, removed: [] });
  }, 1000);
  return {
    TransferRows: () => ({ seq, rows: [...rows.values()] }),
    JobTasks: (id: string, offset: number, limit: number, filter: string) => jobTasks(id, offset, limit, filter),
    ContinueAfterRestore: (id: string, days: unknown) => continueAfterRestore(id, days, emit),
    ContinueTransferAfterRestore: (kind: string, src: string, dst: string, pairs: unknown, days: unknown) =>
      continueTransferAfterRestore(kind, src, dst, pairs, days, emit),
    PauseJob: (id: string) => change(id, { Status: 'paused', Paused: rows.get(id)?.Waiting, Running: 0, Waiting: 0 }, emit),
    ResumeJob: (id: string) => change(id, { Status: 'running', Running: 4, Paused: 0 }, emit),
    CancelJob: (id: string) => change(id, { Status: 'canceled', Running: 0, Waiting: 0 }, emit),
    ResolveJobClashes: (id: string, choice: string) => {
      const r = rows.get(id);
      const n = Number(r?.Clashes ?? 0);
      if (choice === 'skip') return change(id, { Status: 'done', Clashes: 0, Paused: 0, Skipped: Number(r?.Skipped ?? 0) + n }, emit);
      return change(id, { Status: 'running', Clashes: 0, Paused: 0, Running: n }, emit);
    },
    RetryFailed: (id: string) => change(id, { Status: 'running', Failed: 0, Running: 2 }, emit),
    DeleteJob: (id: string) => {
      rows.delete(id);
      emit('TransferDelta', { seq: ++seq, changed: [], removed: [id] });
      return '';
    },
  };
}
