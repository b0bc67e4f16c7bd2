// Whether an object of a kind the names do not tell is text the editor can take.

/** Larger objects of unknown kind are not looked into. */
export const SNIFF_MAX_SIZE = 1024 * 1024;
/** Only objects of a known, small size are fetched to be looked into. */
export function sniffable(size: number | undefined): boolean {
  return typeof size === 'number' && size >= 0 && size <= SNIFF_MAX_SIZE;
}

/** How many of the first bytes are looked at. */
export const SNIFF_BYTES = 4096;

/**
 * True when the bytes are UTF-8 without NUL. A sequence cut by the end of the sample counts
 * as whole, since the sample may stop inside a character. Overlong forms, surrogates and
 * code points past U+10FFFF are not UTF-8.
 */
export function isUtf8Text(bytes: Uint8Array): boolean {
  let i = 0;
  const n = bytes.length;
  while (i < n) {
    const b = bytes[i]!;
    if (b === 0) return false;
    if (b < 0x80) {
      i++;
      continue;
    }
    let need: number;
    let lo = 0x80;
    let hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) need = 1;
    else if (b >= 0xe0 && b <= 0xef) {
      need = 2;
      if (b === 0xe0) lo = 0xa0;
      if (b === 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      need = 3;
      if (b === 0xf0) lo = 0x90;
      if (b === 0xf4) hi = 0x8f;
    } else return false;
    for (let k = 1; k <= need; k++) {
      if (i + k >= n) return true; // cut by the end of the sample
      const c = bytes[i + k]!;
      if (k === 1 ? c < lo || c > hi : c < 0x80 || c > 0xbf) return false;
    }
    i += need + 1;
  }
  return true;
}

/**
 * The same judgement on content as the bridge hands it over: bytes that were not UTF-8 arrive
 * as U+FFFD, so that character means the object is not text.
 */
export function looksLikeText(content: string): boolean {
  if (content.includes('\uFFFD')) return false;
  return isUtf8Text(new TextEncoder().encode(content).subarray(0, SNIFF_BYTES));
}
