import { expect, it } from 'vitest';
import { isUtf8Text, looksLikeText, SNIFF_BYTES } from './text_sniff';

const bytes = (...b: number[]) => new Uint8Array(b);
const utf8 = (s: string) => new TextEncoder().encode(s);

it.each([
  ['empty', bytes(), true],
  ['ASCII with tabs and line ends', utf8('key = value\r\n\tnext\n'), true],
  ['Chinese, emoji', utf8('配置 ✓ 😀'), true],
  ['a 2-byte sequence cut at the end', utf8('née').subarray(0, 2), true],
  ['a 3-byte sequence cut after one byte', utf8('a中').subarray(0, 2), true],
  ['a 4-byte sequence cut after three bytes', utf8('😀').subarray(0, 3), true],
  ['NUL', bytes(0x61, 0x00, 0x62), false],
  ['NUL at the start (UTF-16 text)', utf8('\0a\0b'), false],
  ['lone continuation byte', bytes(0x61, 0x80, 0x62), false],
  ['Latin-1 é', bytes(0x63, 0x61, 0x66, 0xe9, 0x20, 0x78), false],
  ['lead byte followed by ASCII', bytes(0xe4, 0x41, 0x42), false],
  ['overlong slash C0 AF', bytes(0xc0, 0xaf), false],
  ['overlong E0 80 80', bytes(0xe0, 0x80, 0x80), false],
  ['surrogate ED A0 80', bytes(0xed, 0xa0, 0x80), false],
  ['past U+10FFFF', bytes(0xf4, 0x90, 0x80, 0x80), false],
  ['FF byte', bytes(0xff, 0x61), false],
  ['PNG signature', bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), false],
])('%s', (_, sample, text) => expect(isUtf8Text(sample)).toBe(text));

it.each([
  ['plain text', 'hello\n', true],
  ['a replaced byte from the bridge', 'ab\uFFFDcd', false],
  ['NUL past the sample is not looked at', 'x'.repeat(SNIFF_BYTES) + '\0', true],
  ['NUL inside the sample', 'x'.repeat(SNIFF_BYTES - 1) + '\0', false],
  ['a character cut by the end of the sample', 'x'.repeat(SNIFF_BYTES - 1) + '中', true],
])('content: %s', (_, content, text) => expect(looksLikeText(content)).toBe(text));
