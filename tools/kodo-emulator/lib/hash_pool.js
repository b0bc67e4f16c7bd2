'use strict';
const os = require('os');
const path = require('path');
const { Worker } = require('worker_threads');

// Hashes request bodies on worker threads, so that the MD5 and the SHA-1 blocks of parts in
// flight use every core while the main thread keeps reading sockets. The body's memory moves to
// the worker and back (transfers, no copies); cloning or shared memory is far slower in V8.
class HashPool {
  constructor(size = Math.max(1, Math.min(4, os.cpus().length))) {
    this.workers = [];
    this.pending = new Map();
    this.nextId = 1;
    for (let i = 0; i < size; i++) {
      const w = new Worker(path.join(__dirname, 'hash_worker.js'));
      w.busy = 0;
      w.unref();
      w.on('message', ({ id, memory, md5, digests }) => {
        w.busy--;
        const p = this.pending.get(id);
        this.pending.delete(id);
        p.resolve({ body: Buffer.from(memory), md5, digests: digests.map((d) => Buffer.from(d)) });
      });
      w.on('error', (e) => {
        for (const p of this.pending.values()) p.reject(e);
        this.pending.clear();
      });
      this.workers.push(w);
    }
  }

  // Joins the chunks into one buffer of its own and answers {body, md5 (hex), digests (SHA-1
  // per 4 MiB block)}.
  hash(chunks, length) {
    const joined = Buffer.allocUnsafeSlow(length);
    let off = 0;
    for (const c of chunks) off += c.copy(joined, off);
    const w = this.workers.reduce((a, b) => (b.busy < a.busy ? b : a));
    w.busy++;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      w.postMessage({ id, memory: joined.buffer }, [joined.buffer]);
    });
  }

  async close() {
    await Promise.all(this.workers.map((w) => w.terminate()));
  }
}

module.exports = { HashPool };
