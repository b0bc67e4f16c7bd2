import { describe, expect, it } from 'vitest';
import { LIFETIMES, displayLink, markdownImage } from './share';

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
