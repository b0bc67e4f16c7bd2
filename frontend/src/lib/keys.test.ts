import { describe, expect, it } from 'vitest';
import { breadcrumbs, displayName, newNameKey, parentPrefix, renameKey } from './keys';

describe('displayName', () => {
  it.each([
    ['a.txt', 'a.txt'],
    ['docs/a.txt', 'a.txt'],
    ['docs/img/', 'img'],
    ['img/', 'img'],
    ['docs/.editorconfig', '.editorconfig'],
  ])('%s -> %s', (key, want) => expect(displayName(key)).toBe(want));
});

describe('breadcrumbs', () => {
  it.each([
    ['', []],
    ['a/', [{ label: 'a', prefix: 'a/' }]],
    [
      'a/b/c/',
      [
        { label: 'a', prefix: 'a/' },
        { label: 'b', prefix: 'a/b/' },
        { label: 'c', prefix: 'a/b/c/' },
      ],
    ],
    ['a//b/', [{ label: 'a', prefix: 'a/' }, { label: 'b', prefix: 'a/b/' }]],
  ])('%j', (prefix, want) => expect(breadcrumbs(prefix)).toEqual(want));
});

describe('parentPrefix (goUp target)', () => {
  it.each([
    ['a/', ''],
    ['a/b/', 'a/'],
    ['a/b/c/', 'a/b/'],
    ['', ''],
  ])('%j -> %j', (prefix, want) => expect(parentPrefix(prefix)).toBe(want));
});

describe('newNameKey', () => {
  it.each([
    ['', 'notes', 'folder', 'notes/'],
    ['', 'a.b', 'folder', 'a.b/'],
    ['docs/', 'v1.2', 'folder', 'docs/v1.2/'],
    ['docs/', 'v1.2', 'file', 'docs/v1.2'],
    ['docs/', 'README', 'file', 'docs/README'],
    ['docs/', '  x  ', 'folder', 'docs/x/'],
    ['docs/', 'deep/er', 'folder', 'docs/deep/er/'],
    ['docs/', '   ', 'file', null],
    ['docs/', '', 'folder', null],
  ] as const)('%j + %j as %s -> %j', (prefix, name, kind, want) => expect(newNameKey(prefix, name, kind)).toBe(want));
});

describe('renameKey', () => {
  it.each([
    ['docs/a.txt', 'b.txt', 'docs/b.txt'],
    ['docs/img/', 'pics', 'docs/pics/'],
    ['a.txt', 'b.txt', 'b.txt'],
    ['img/', 'pics', 'pics/'],
    ['x/y/z.md', ' w.md ', 'x/y/w.md'],
    ['a.txt', ' ', null],
  ])('%s renamed %j -> %j', (old, name, want) => expect(renameKey(old, name)).toBe(want));
});
