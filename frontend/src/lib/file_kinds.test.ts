import { describe, expect, it } from 'vitest';
import { bucketIcon, fileIcon, isImageLink, previewKind } from './file_kinds';

const PICTURE = '\u{1F5BC}\u{FE0F}';
const PACKAGE = '\u{1F4E6}';
const GEAR = '\u{2699}\u{FE0F}';
const PAGE = '\u{1F4C4}';

describe('fileIcon', () => {
  it.each([
    ['a.jpg', PICTURE],
    ['dir/A.JPEG', PICTURE],
    ['x.WebP', PICTURE],
    ['b.bmp', PICTURE],
    ['c.tar', PACKAGE],
    ['c.tar.gz', PACKAGE],
    ['d.7z', PACKAGE],
    ['setup.EXE', GEAR],
    ['p.deb', GEAR],
    ['notes.txt', PAGE],
    ['png', PAGE], // no dot before the ending
    ['zip.txt', PAGE],
    ['README', PAGE],
  ])('%s', (key, want) => expect(fileIcon(key)).toBe(want));
});

describe('previewKind', () => {
  it.each([
    ['a.png', 'img'],
    ['pic.BMP', 'img'],
    ['a.txt', 'text'],
    ['src/main.CPP', 'text'],
    ['.editorconfig', 'text'],
    ['dir/.editorconfig', 'text'],
    ['a.yaml', 'text'],
    ['a.svg', null],
    ['a.pdf', null],
    ['txt', null],
    ['archive.zip', null],
  ])('%s -> %s', (key, want) => expect(previewKind(key)).toBe(want));
});

describe('isImageLink', () => {
  it.each([
    ['http://d.example/a.png', true],
    ['HTTP://d.example/A.JPG', true],
    ['http://d.example/a.webp', true],
    ['http://d.example/a.bmp', false],
    ['http://d.example/a.png?e=1700000000&token=ak:sig', false],
    ['', false],
  ])('%s -> %s', (link, want) => expect(isImageLink(link)).toBe(want));
});

describe('bucketIcon', () => {
  it.each([
    [1, '\u{1F512}'],
    [0, '\u{1F310}'],
    [2, '\u{1F310}'],
  ])('private=%d', (p, want) => expect(bucketIcon(p)).toBe(want));
});
