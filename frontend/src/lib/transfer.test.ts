import { describe, expect, it } from 'vitest';
import {
  barColour,
  conflictChoices,
  folderShown,
  folderEdit,
  folderToSend,
  FOLDER_NEEDED,
  newTrouble,
  readSettings,
  savedAsText,
  troubleText,
  statusLabel,
  taskActions,
  taskPath,
  uploadFinished,
  verificationNote,
  type TransferSettings,
} from './transfer';

describe('taskPath', () => {
  const long = 'n'.repeat(246) + '.txt';
  it.each([
    ['an upload', { type: 'upload', localPath: '/home/u/a.txt', remotePath: 'a.txt' }, '/home/u/a.txt'],
    ['a dropped upload', { type: 'upload', localPath: '/s/drops/0f3a9c.txt', remotePath: 'in/' + long, dropName: long }, long],
    ['a download', { type: 'download', localPath: '/home/u/Downloads/a.txt', remotePath: 'd/a.txt', dropName: '' }, 'd/a.txt'],
  ])('%s', (_name, task, want) => {
    expect(taskPath(task)).toBe(want);
  });
});

describe('statusLabel', () => {
  it.each([
    ['waiting', '', '等待中'],
    ['running', '', '传输中'],
    ['paused', '', '已暂停'],
    // paused by the back end for its account: the reason is the label
    ['paused', '已退出登录，任务已暂停', '已退出登录，任务已暂停'],
    ['error', 'timeout', '错误: timeout'],
    ['done', '', '完成'],
    ['canceled', '', '已取消'],
    ['skipped', '', '已存在相同内容，跳过'],
    // a clash skipped by the job's answer says why
    ['skipped', '本地已有同名文件，已跳过', '本地已有同名文件，已跳过'],
    ['mystery', '', 'mystery'],
  ])('%s', (status, errMsg, want) => expect(statusLabel({ status, errMsg })).toBe(want));
});

describe('verificationNote', () => {
  it.each([
    ['done', 'download', true, '未校验'],
    ['done', 'download', false, ''],
    ['done', 'download', undefined, ''],
    ['running', 'download', true, ''],
    ['error', 'download', true, ''],
    ['done', 'upload', true, ''],
  ])('%s %s unverified=%s', (status, type, unverified, want) =>
    expect(verificationNote({ status, type, unverified })).toBe(want));
});

describe('barColour', () => {
  it.each([
    ['error', 'upload', '#ff4d4f'],
    ['error', 'download', '#ff4d4f'],
    ['paused', 'upload', '#d9d9d9'],
    ['canceled', 'download', '#d9d9d9'],
    ['running', 'upload', '#1890ff'],
    ['done', 'upload', '#1890ff'],
    ['running', 'download', '#faad14'],
    ['waiting', 'download', '#faad14'],
  ])('%s %s', (status, type, want) => expect(barColour({ status, type })).toBe(want));
});

describe('taskActions', () => {
  it.each([
    ['waiting', 'upload', ['pause', 'cancel']],
    ['running', 'download', ['pause', 'cancel']],
    ['paused', 'upload', ['resume', 'cancel']],
    ['error', 'download', ['resume', 'cancel']],
    ['done', 'upload', ['clear']],
    ['done', 'download', ['clear', 'open']],
    ['canceled', 'download', ['clear']],
    ['skipped', 'upload', ['clear']],
  ])('%s %s', (status, type, want) => expect(taskActions({ status, type })).toEqual(want));

  it.each([
    [{ status: 'error', type: 'upload', conflict: true }, ['cancel'], ['overwrite', 'skip', 'keepBoth']],
    [{ status: 'error', type: 'upload', conflict: false }, ['resume', 'cancel'], []],
    [{ status: 'canceled', type: 'upload', conflict: true }, ['clear'], []],
  ])('an upload onto an existing key %j offers %j and the choices %j', (task, actions, choices) => {
    expect(taskActions(task)).toEqual(actions);
    expect(conflictChoices(task).map((c) => c.choice)).toEqual(choices);
  });
});

describe('uploadFinished', () => {
  const up = (id: string, status: string) => ({ id, type: 'upload', status });
  const down = (id: string, status: string) => ({ id, type: 'download', status });

  it('fires once per upload that reaches done, including one first seen done', () => {
    const seen = new Map<string, string>();
    expect(uploadFinished(seen, [up('1', 'running'), down('2', 'done')])).toBe(false);
    expect(uploadFinished(seen, [up('1', 'done')])).toBe(true);
    expect(uploadFinished(seen, [up('1', 'done')])).toBe(false);
    expect(uploadFinished(seen, [up('3', 'done')])).toBe(true);
  });

  it('a null payload and download tasks never fire', () => {
    const seen = new Map<string, string>();
    expect(uploadFinished(seen, null)).toBe(false);
    expect(uploadFinished(seen, [down('9', 'done')])).toBe(false);
  });

  it('an upload resumed after done and finishing again fires again', () => {
    const seen = new Map<string, string>([['1', 'done']]);
    expect(uploadFinished(seen, [up('1', 'running')])).toBe(false);
    expect(uploadFinished(seen, [up('1', 'done')])).toBe(true);
  });
});

describe('transfer settings', () => {
  it.each<[string, unknown, Partial<TransferSettings>]>([
    ['a whole answer', { concurrency: 5, downloadFolder: '/d', defaultDownloadFolder: '/h/Downloads', continueAtStart: true,
      uploadLimitKiB: 512, downloadLimitKiB: 2048, notice: 'n' },
    { concurrency: 5, downloadFolder: '/d', continueAtStart: true, uploadLimitKiB: 512, downloadLimitKiB: 2048, notice: 'n' }],
    ['nothing', null, { concurrency: 3, downloadFolder: '', continueAtStart: false, uploadLimitKiB: 0, downloadLimitKiB: 0, notice: '' }],
    ['out of range and wrong kinds', { concurrency: 12, downloadFolder: 4, continueAtStart: 'yes', uploadLimitKiB: -1, downloadLimitKiB: '9' },
      { concurrency: 3, downloadFolder: '', continueAtStart: false, uploadLimitKiB: 0, downloadLimitKiB: 0 }],
  ])('readSettings: %s', (_, answer, want) => expect(readSettings(answer)).toMatchObject(want));

  it('the desktop folder shows when none is chosen and typing it back chooses none', () => {
    const s = { downloadFolder: '', defaultDownloadFolder: '/h/下载' };
    expect(folderShown(s)).toBe('/h/下载');
    expect(folderShown({ ...s, downloadFolder: '/data' })).toBe('/data');
    expect(folderToSend(' /h/下载 ', s)).toBe('');
    expect(folderToSend('/data ', s)).toBe('/data');
  });

  it.each([
    ['', { refused: FOLDER_NEEDED }],
    ['   ', { refused: FOLDER_NEEDED }],
    ['/data', null],
    [' /data ', null],
    ['/h/下载', { send: '' }],
    ['/srv/in', { send: '/srv/in' }],
  ] as const)('leaving the folder field with %j', (typed, want) => {
    expect(folderEdit(typed, { downloadFolder: '/data', defaultDownloadFolder: '/h/下载' })).toEqual(want);
  });
});

describe('savedAsText', () => {
  it.each([
    ['a download that had to take another name', { type: 'download', status: 'done', localPath: '/home/u/Downloads/README (1).md' }, '已保存为 README (1).md'],
    ['a download under way', { type: 'download', status: 'running', localPath: '/home/u/Downloads/a.bin' }, '保存为 a.bin'],
    ['a Windows path', { type: 'download', status: 'done', localPath: 'C:\\Users\\u\\Downloads\\b.txt' }, '已保存为 b.txt'],
    ['an upload says nothing', { type: 'upload', status: 'done', localPath: '/x/a.txt' }, ''],
  ])('%s', (_, task, want) => {
    expect(savedAsText(task)).toBe(want);
  });
});

describe('trouble reaches the user', () => {
  const task = (id: string, status: string, conflict = false, errMsg = '') => ({
    id, type: 'upload', status, conflict, errMsg, localPath: `/x/${id}`, remotePath: `k/${id}`, dropName: '',
  });

  it('the first payload only records; later ones tell each task once as it comes into trouble', () => {
    let seen = newTrouble(null, [task('old', 'error', false, 'was broken')]);
    expect([seen.conflicts, seen.failed]).toEqual([[], []]);
    const steps: [ReturnType<typeof task>[], string][] = [
      [[task('old', 'error', false, 'was broken'), task('a', 'running')], ''],
      [[task('old', 'error', false, 'was broken'), task('a', 'error', true)], 'k/a 已存在，请在传输队列中选择覆盖、跳过或保留两者'],
      [[task('a', 'error', true), task('b', 'error', false, 'timeout')], '/x/b 传输失败: timeout'],
      [[task('a', 'waiting'), task('b', 'error', false, 'timeout')], ''],
      [[task('a', 'error', true), task('c', 'error', true), task('d', 'error'), task('e', 'error')], '2 个上传的目标已存在，请在传输队列中选择；2 个传输失败，见传输队列'],
    ];
    for (const [tasks, want] of steps) {
      seen = newTrouble(seen.seen, tasks);
      expect(troubleText(seen.conflicts, seen.failed)).toBe(want);
    }
  });
});
