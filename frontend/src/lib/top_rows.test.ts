import { describe, expect, it } from 'vitest';
import { clashQuestion, formatCount, rowsAsTasks, jobActions, jobFilesText, jobStateText, rowId, type JobRow, type TopRow } from './top_rows';

const job = (over: Partial<JobRow>): JobRow => ({
  ID: 'j',
  Kind: 'job',
  Type: 'upload',
  Bucket: 'b',
  LocalPath: '/home/u/photos',
  RemotePath: 'photos/',
  Status: 'running',
  Reading: false,
  Found: 0,
  Total: 0,
  Done: 0,
  Failed: 0,
  Canceled: 0,
  Paused: 0,
  Running: 0,
  Waiting: 0,
  Conflicts: 0,
  Size: 0,
  Progress: 0,
  ErrMsg: '',
  ...over,
});

describe('job rows', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1 000'],
    [12345, '12 345'],
    [99998, '99 998'],
    [1234567, '1 234 567'],
  ])('%d reads %s', (n, want) => expect(formatCount(n)).toBe(want));

  it.each<[string, Partial<JobRow>, string]>([
    ['a walk still going', { Status: 'reading', Reading: true, Found: 12345 }, '正在读取… 12 345 个文件'],
    ['files start while the walk goes on', { Status: 'running', Reading: true, Found: 500 }, '正在读取… 500 个文件'],
    ['ended with failures, summary from the back end', { Status: 'error', Done: 99998, Failed: 2, ErrMsg: '完成 99 998 个，失败 2 个' }, '完成 99 998 个，失败 2 个'],
    ['ended clean, no summary sent', { Status: 'done', Done: 2000 }, '完成 2 000 个'],
    ['ended with failures, no summary sent', { Status: 'error', Done: 1998, Failed: 2 }, '完成 1 998 个，失败 2 个'],
    ['paused', { Status: 'paused' }, '已暂停'],
    ['paused while the walk goes on', { Status: 'paused', Reading: true, Found: 700 }, '已暂停'],
    ['canceled', { Status: 'canceled' }, '已取消'],
    ['ended with files skipped, no summary sent', { Status: 'done', Done: 3, Skipped: 1997 }, '完成 3 个，跳过 1 997 个（已存在相同内容）'],
    ['only clashes wait for the answer', { Status: 'asking', Clashes: 1200 }, '等待选择: 1 200 个文件本地已存在'],
  ])('%s', (_, over, want) => expect(jobStateText(job(over))).toBe(want));

  it('asks about clashes only while files wait for the answer', () => {
    expect(clashQuestion(job({ Clashes: 3 }))).toBe('3 个文件在本地已有同名文件：覆盖、跳过还是保留两者？');
    expect(clashQuestion(job({ Clashes: 0 }))).toBe('');
    expect(clashQuestion(job({}))).toBe('');
  });

  it('counts files against the larger of those listed and those found', () => {
    expect(jobFilesText(job({ Done: 1234, Total: 2000, Found: 2000 }))).toBe('1 234 / 2 000 个文件');
    expect(jobFilesText(job({ Done: 0, Total: 0, Found: 12345 }))).toBe('0 / 12 345 个文件');
    expect(jobFilesText(job({ Done: 1, Skipped: 1999, Total: 2000, Found: 2000 }))).toBe('2 000 / 2 000 个文件');
  });

  it.each<[string, Partial<JobRow>, string[]]>([
    ['reading', { Status: 'reading' }, ['pause', 'cancel']],
    ['running with failures', { Status: 'running', Failed: 2 }, ['pause', 'retryFailed', 'cancel']],
    ['paused', { Status: 'paused' }, ['resume', 'cancel']],
    ['asking', { Status: 'asking', Clashes: 2 }, ['cancel']],
    ['ended with failures', { Status: 'error', Failed: 2 }, ['retryFailed', 'clear']],
    ['done', { Status: 'done' }, ['clear']],
    ['canceled with failures', { Status: 'canceled', Failed: 1 }, ['clear']],
  ])('%s offers %j', (_, over, want) => expect(jobActions(job(over))).toEqual(want));

  it('keys a job by ID and a task by id', () => {
    expect(rowId(job({ ID: 'J1' }))).toBe('J1');
    expect(rowId({ id: 't1', status: 'done' } as unknown as TopRow)).toBe('t1');
  });

  it('hands the older readers a job as one task that is done once the job has ended, failures or not', () => {
    const rows = [job({ ID: 'a', Status: 'error', Failed: 2 }), job({ ID: 'b', Status: 'reading' }), { id: 't', status: 'error', errMsg: 'x' } as unknown as TopRow];
    expect(rowsAsTasks(rows).map((t) => `${t.id} ${t.status}`)).toEqual(['a done', 'b running', 't error']);
  });
});
