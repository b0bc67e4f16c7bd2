import { describe, expect, it } from 'vitest';
import { findStatus, matchingKeys, nameMatches, type FindView } from './find';

describe('the find rule (the filter and Enter alike)', () => {
  it.each([
    ['many/file-2499.txt', '2499', true], // inside the name, not only at its start
    ['many/2499.txt', '2499', true],
    ['many/file-2500.txt', '2499', false],
    ['many/Report-Final.PDF', 'final.pdf', true],
    ['many/REPORT/', 'report', true], // folders match by their own name
    ['many/sub/x.txt', 'sub', false], // the folder part of a key is not its name
    ['many/notes.txt', '  notes  ', true], // spaces around the text are not searched for
    ['many/a b.txt', 'a b', true],
    ['many/café.txt', 'cafe\u0301', true], // one letter written two ways
    ['many/x.txt', '', true],
    ['many/x.txt', '   ', true],
  ] as const)('%j with %j: %s', (key, text, want) => {
    expect(nameMatches(key, text)).toBe(want);
  });

  it('keeps the order of the rows it is given', () => {
    expect(matchingKeys(['d/b9.txt', 'd/a9/', 'd/c.txt', 'd/9a.txt'], '9')).toEqual(['d/b9.txt', 'd/a9/', 'd/9a.txt']);
  });
});

describe('the filter bar says what the matches were taken from', () => {
  const view = (v: Partial<FindView>): FindView => ({ text: '2499', matches: 1, listed: 1000, complete: false, searching: false, cut: false, ...v });
  it.each([
    ['no text', { text: '' }, ''],
    ['a page of a larger folder', {}, '已加载的 1000 项中有 1 项名称含“2499”，按回车搜索整个文件夹'],
    ['the whole folder listed', { complete: true, listed: 3000 }, '在整个文件夹的 3000 项中找到 1 项名称含“2499”'],
    ['no match in the whole folder', { complete: true, matches: 0 }, '在整个文件夹的 1000 项中找到 0 项名称含“2499”'],
    ['Enter stopped at the cap', { cut: true, listed: 100000, matches: 3 }, '搜索未完成：只读取了前 100000 项，其中 3 项名称含“2499”；按回车继续搜索其余部分'],
    ['a walk under way', { searching: true, listed: 4000 }, '正在搜索整个文件夹...已读取 4000 项'],
    ['a class alone', { text: '', classLabel: '低频存储', complete: true }, '在整个文件夹的 1000 项中找到 1 项存储类型为“低频存储”'],
    ['a name and a class', { classLabel: '归档存储' }, '已加载的 1000 项中有 1 项名称含“2499”且存储类型为“归档存储”，按回车搜索整个文件夹'],
  ] as const)('%s', (_n, v, want) => {
    expect(findStatus(view(v))).toBe(want);
  });
});
