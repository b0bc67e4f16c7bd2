import { expect, it } from 'vitest';
import { deleteQuestion } from './delete_question';

it.each([
  [['d/a.txt', 'd/b.png', 'd/c.md', 'd/sub/'], '删除 3 个文件和 1 个文件夹（含其中全部内容）？\na.txt、b.png、c.md、sub/\n此操作不可逆。'],
  [['x.txt'], '删除 1 个文件？\nx.txt\n此操作不可逆。'],
  [['a/', 'b/'], '删除 2 个文件夹（含其中全部内容）？\na/、b/\n此操作不可逆。'],
  [
    Array.from({ length: 1500 }, (_, i) => `many/f${i}.txt`),
    '删除 1500 个文件？\nf0.txt、f1.txt、f2.txt、f3.txt、f4.txt 等 1500 项\n此操作不可逆。',
  ],
])('%j asks %j', (keys, question) => {
  expect(deleteQuestion(keys)).toBe(question);
});
