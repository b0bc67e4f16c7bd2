'use strict';
const crypto = require('crypto');
const { parentPort } = require('worker_threads');
const { blockDigests } = require('./qetag');

// Receives a body's memory, hashes it and hands the memory back (both moves are transfers).
parentPort.on('message', ({ id, memory }) => {
  const buf = Buffer.from(memory);
  const md5 = crypto.createHash('md5').update(buf).digest('hex');
  const digests = blockDigests([buf]).map((d) => d.buffer.slice(d.byteOffset, d.byteOffset + d.length));
  parentPort.postMessage({ id, memory, md5, digests }, [memory]);
});
