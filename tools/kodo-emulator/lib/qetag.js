'use strict';
const crypto = require('crypto');
const { b64url } = require('./codec');

const BLOCK = 4 * 1024 * 1024;

// SHA-1 of every 4 MiB block of a list of chunks, without joining them.
function blockDigests(chunks) {
  const digests = [];
  let h = null;
  let filled = 0;
  for (const chunk of chunks) {
    let off = 0;
    while (off < chunk.length) {
      if (!h) { h = crypto.createHash('sha1'); filled = 0; }
      const take = Math.min(BLOCK - filled, chunk.length - off);
      h.update(off === 0 && take === chunk.length ? chunk : chunk.subarray(off, off + take));
      filled += take;
      off += take;
      if (filled === BLOCK) { digests.push(h.digest()); h = null; }
    }
  }
  if (h) digests.push(h.digest());
  return digests;
}

// The service's etag: one block -> 0x16 + sha1; more -> 0x96 + sha1 of the block digests.
function qetagFromDigests(digests) {
  if (digests.length <= 1) {
    const d = digests[0] || crypto.createHash('sha1').digest();
    return b64url(Buffer.concat([Buffer.from([0x16]), d]));
  }
  const outer = crypto.createHash('sha1');
  for (const d of digests) outer.update(d);
  return b64url(Buffer.concat([Buffer.from([0x96]), outer.digest()]));
}

function qetag(chunks) {
  return qetagFromDigests(blockDigests(chunks));
}

module.exports = { BLOCK, blockDigests, qetagFromDigests, qetag };
