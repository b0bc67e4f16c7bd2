import { describe, expect, it } from 'vitest';
import { etagOf, etagOfText, sha1 } from './etag';

const platformSha1 = async (b: Uint8Array) => new Uint8Array(await crypto.subtle.digest('SHA-1', new Uint8Array(b)));
const urlSafe = (b: Uint8Array) => btoa(String.fromCharCode(...b)).replace(/\+/g, '-').replace(/\//g, '_');

describe('the service hash of saved text', () => {
  it('computes SHA-1 as the platform does, across block and length edges', async () => {
    for (const n of [0, 1, 55, 56, 63, 64, 65, 1000, 70_000]) {
      const bytes = new Uint8Array(n).map((_, i) => (i * 31 + 7) & 0xff);
      expect(sha1(bytes)).toEqual(await platformSha1(bytes));
    }
  });

  it('gives the hash the service gives, for one block and for several', async () => {
    expect(etagOfText('')).toBe('Fto5o-5ea0sNMlW_75VgGJCv2AcJ');
    expect(etagOfText('中文 text')).toBe(etagOf(new TextEncoder().encode('中文 text')));
    const block = 4 * 1024 * 1024;
    const big = new Uint8Array(block + 10).fill(97);
    const joined = new Uint8Array(40);
    joined.set(await platformSha1(big.subarray(0, block)), 0);
    joined.set(await platformSha1(big.subarray(block)), 20);
    const want = new Uint8Array(21);
    want[0] = 0x96;
    want.set(await platformSha1(joined), 1);
    expect(etagOf(big)).toBe(urlSafe(want));
  });
});
