import { describe, expect, it } from 'vitest';
import { bucketIcon, fileIcon, isShareImage, kindUnknown, previewKind } from './file_kinds';

const PICTURE = 'picture';
const PACKAGE = 'package';
const GEAR = 'gear';
const PAGE = 'page';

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
    ['logs/app.log', 'text'],
    ['data.CSV', 'text'],
    ['conf/app.yml', 'text'],
    ['setup.ini', 'text'],
    ['run.sh', 'text'],
    ['nginx.conf', 'text'],
    ['Cargo.toml', 'text'],
    ['pom.xml', 'text'],
    ['main.ts', 'text'],
    ['.gitignore', 'text'],
    ['App.vue', 'text'],
    ['a.log.gz', null],
    ['movie.mp4', null],
    ['a.svg', null],
    ['a.pdf', null],
    ['txt', null],
    ['archive.zip', null],
  ])('%s -> %s', (key, want) => expect(previewKind(key)).toBe(want));
});

describe('kindUnknown: only these are looked into', () => {
  it.each([
    ['LICENSE', true],
    ['dir/Makefile', true],
    ['notes.nfo', true],
    ['data.bin', true],
    ['pic.svg', true],
    ['readme.txt', false],
    ['a.png', false],
    ['archive.zip', false],
    ['setup.exe', false],
    ['report.PDF', false],
    ['clip.mp4', false],
    ['font.woff2', false],
  ])('%s -> %s', (key, want) => expect(kindUnknown(key)).toBe(want));
});

describe('isShareImage', () => {
  it.each([
    ['a.png', true],
    ['dir/A.JPG', true],
    ['x.webp', true],
    ['x.gif', true],
    ['a.bmp', false],
    ['a.png.txt', false],
    ['png', false],
    ['', false],
  ])('%s -> %s', (key, want) => expect(isShareImage(key)).toBe(want));
});

describe('bucketIcon', () => {
  it.each([
    [1, 'lock'],
    [0, 'globe'],
    [2, 'globe'],
  ])('private=%d', (p, want) => expect(bucketIcon(p)).toBe(want));
});
