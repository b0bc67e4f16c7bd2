import { describe, expect, it } from 'vitest';
import {
  deleteDoneText,
  deleteNote,
  deleteOutcome,
  deleteTargets,
  measureText,
  permanentQuestion,
  readDeleteReport,
  rememberedToTrash,
  rememberToTrash,
} from './delete_question';
import { emptyReport } from './op_report';
import { memoryStorage } from '../testing/fake_host';

describe('what the delete dialog says it removes', () => {
  it.each([
    [['d/a.txt', 'd/b.png', 'd/c.md', 'd/sub/'], '删除 3 个文件和 1 个文件夹（含其中全部内容）？', 'a.txt、b.png、c.md、sub/'],
    [['x.txt'], '删除 1 个文件？', 'x.txt'],
    [['a/', 'b/'], '删除 2 个文件夹（含其中全部内容）？', 'a/、b/'],
    [Array.from({ length: 1500 }, (_, i) => `many/f${i}.txt`), '删除 1500 个文件？', 'f0.txt、f1.txt、f2.txt、f3.txt、f4.txt 等 1500 项'],
  ])('%j', (keys, what, names) => {
    expect(deleteTargets(keys)).toEqual({ what, names });
  });

  it.each([
    [null, '', '正在统计…'],
    [{ objects: 3, bytes: 15 }, '', '共 3 个文件，15 B'],
    [{ objects: 2048, bytes: 5 * 1024 ** 3 }, '', '共 2048 个文件，5 GB'],
    // a failed count says so, never a count of nothing
    [null, '列举失败（503）', '未能统计数量和大小：列举失败（503）'],
    [{ objects: 0, bytes: 0 }, '', '共 0 个文件，0 B'],
  ] as const)('measure %j (error %j) reads %j', (measure, error, want) => {
    expect(measureText(measure, error)).toBe(want);
  });

  it.each([
    [30, true, '保留 30 天后自动删除，在此之前可在回收站中恢复；回收站中的文件照常占用存储空间并计费。'],
    [1, true, '保留 1 天后自动删除，在此之前可在回收站中恢复；回收站中的文件照常占用存储空间并计费。'],
    [30, false, '永久删除后无法恢复。'],
    // no trash: permanent whatever was remembered
    [0, true, '回收站保留天数为 0：删除即永久删除，无法恢复。'],
    [0, false, '回收站保留天数为 0：删除即永久删除，无法恢复。'],
  ])('%i days, to the trash %s: %j', (days, toTrash, want) => {
    expect(deleteNote(days, toTrash)).toBe(want);
  });
});

describe('the remembered choice', () => {
  it('starts at 移入回收站 and keeps what was chosen last', () => {
    const storage = memoryStorage();
    expect(rememberedToTrash(storage)).toBe(true);
    expect(rememberedToTrash(undefined)).toBe(true);
    rememberToTrash(storage, false);
    expect(rememberedToTrash(storage)).toBe(false);
    rememberToTrash(storage, true);
    expect(rememberedToTrash(storage)).toBe(true);
    // a value of another version or typed by hand means the default
    storage.setItem('tarnwick-delete-to-trash', 'yes');
    expect(rememberedToTrash(storage)).toBe(true);
  });
});

describe('after the delete', () => {
  const left = [
    { key: 'cold/tape.tar', error: '归档存储未解冻' },
    { key: 'x'.repeat(900), error: '名称过长' },
  ];
  it.each([
    ['all to the trash', { text: '3', done: 3, trashed: 3, keepDays: 30 }, '已删除: 3；已移入回收站，保留 30 天', 'success'],
    ['permanent', { text: '3', done: 3 }, '已删除: 3', 'success'],
    [
      'some cannot go to the trash',
      { text: '1', done: 1, trashed: 1, keepDays: 7, needPermanent: left },
      '已删除: 1；已移入回收站，保留 7 天；2 个文件无法移入回收站，未删除',
      'warning',
    ],
    ['none could', { text: '0', done: 0, keepDays: 30, needPermanent: left }, '已删除: 0；2 个文件无法移入回收站，未删除', 'warning'],
    [
      'stopped early',
      { text: '1000，未完成：列举失败（503），其余未处理', done: 1000, trashed: 1000, keepDays: 30, stopped: '列举失败（503）' },
      '已删除: 1000，未完成：列举失败（503），其余未处理；已移入回收站，保留 30 天',
      'error',
    ],
  ] as const)('%s', (_name, answer, text, outcome) => {
    const r = readDeleteReport({ ...emptyReport(), ...answer });
    expect(deleteDoneText(r)).toBe(text);
    expect(deleteOutcome(r)).toBe(outcome);
  });

  it('an answer of an older back end, or a text, reads as nothing trashed and nothing left', () => {
    expect(readDeleteReport({ ...emptyReport(), text: '2', done: 2 })).toMatchObject({ trashed: 0, keepDays: 0, needPermanent: [] });
    expect(readDeleteReport('未登录')).toMatchObject({ stopped: '未登录', trashed: 0, needPermanent: [] });
    expect(readDeleteReport({ needPermanent: [{ key: 'a', error: 'e' }, null, { error: 'no key' }] }).needPermanent).toEqual([{ key: 'a', error: 'e' }]);
  });

  it('the second confirmation counts what stayed and names the first of them', () => {
    const keys = Array.from({ length: 7 }, (_, i) => ({ key: `cold/${i}.tar`, error: 'archive unrestored' }));
    const q = permanentQuestion(keys);
    expect(q.text).toBe('7 个文件无法移入回收站（归档存储未解冻，或名称过长），尚未删除。永久删除它们？删除后无法恢复。');
    expect(q.note).toBe('cold/0.tar、cold/1.tar、cold/2.tar、cold/3.tar、cold/4.tar 等 7 项');
    expect(q.choices.map((c) => c.id)).toEqual(['keep', 'remove']);
  });
});
