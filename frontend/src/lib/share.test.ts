import { describe, expect, it } from 'vitest';
import { LIFETIMES, copyAllText, displayLink, markdownFor, markdownImage, shareName, type CopyAllFormat, type ShareRow } from './share';

describe('displayLink', () => {
  it.each([
    ['http://d.example/a.png', false, 'http://d.example/a.png'],
    ['http://d.example/a.png', true, 'https://d.example/a.png'],
    ['HTTP://d.example/a.png', true, 'https://d.example/a.png'],
    ['https://d.example/a.png', true, 'https://d.example/a.png'],
    ['http://d.example/http:x', true, 'https://d.example/http:x'],
    ['', true, ''],
  ])('%s https=%s', (raw, https, want) => expect(displayLink(raw, https)).toBe(want));
});

it('markdownImage has no alt text', () => {
  expect(markdownImage('https://d/a.png')).toBe('![](https://d/a.png)');
});

it('lifetimes count months as 30 days and years as 365', () => {
  const day = 86400;
  expect(LIFETIMES.map((l) => l.seconds)).toEqual([
    300, day, 3 * day, 7 * day, 30 * day, 90 * day, 365 * day, 3 * 365 * day, 10 * 365 * day, 100 * 365 * day,
  ]);
  expect(LIFETIMES.at(-1)!.seconds).toBeGreaterThan(2 ** 31 - 1);
});

describe('shareName', () => {
  it.each([
    ['a.png', 'a.png'],
    ['pics/2026/cat.png', 'cat.png'],
    ['dir/', ''],
  ])('%s -> %s', (key, want) => expect(shareName(key)).toBe(want));
});

describe('markdownFor', () => {
  it.each([
    ['cat.png', 'http://d/cat.png', true, '![](http://d/cat.png)'],
    ['r.png', 'http://d/r.png?e=1&token=ak:s', true, '![](http://d/r.png?e=1&token=ak:s)'],
    ['notes.txt', 'http://d/notes.txt', false, '[notes.txt](http://d/notes.txt)'],
    ['a [draft].txt', 'http://d/x', false, '[a \\[draft\\].txt](http://d/x)'],
  ])('%s', (name, link, isImg, want) => expect(markdownFor(name, link, isImg)).toBe(want));
});

describe('copyAllText', () => {
  const rows: ShareRow[] = [
    { key: 'pics/cat.png', raw: 'http://d/pics/cat.png?e=9&token=t', isImg: true },
    { key: 'gone.txt', raw: '', isImg: false },
    { key: 'doc.txt', raw: 'HTTP://d/doc.txt', isImg: false },
  ];
  it.each<[boolean, CopyAllFormat, string]>([
    [false, 'links', 'http://d/pics/cat.png?e=9&token=t\nHTTP://d/doc.txt'],
    [true, 'links', 'https://d/pics/cat.png?e=9&token=t\nhttps://d/doc.txt'],
    [false, 'markdown', '![](http://d/pics/cat.png?e=9&token=t)\n[doc.txt](HTTP://d/doc.txt)'],
    [true, 'markdown', '![](https://d/pics/cat.png?e=9&token=t)\n[doc.txt](https://d/doc.txt)'],
  ])('https=%s %s', (https, format, want) => expect(copyAllText(rows, https, format)).toBe(want));

  it('is empty when no link could be made', () => {
    expect(copyAllText([{ key: 'a', raw: '', isImg: false }], false, 'links')).toBe('');
  });
});
