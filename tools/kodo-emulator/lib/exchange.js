'use strict';
const crypto = require('crypto');

const POOL_MIN = 256 * 1024;

// One request and its answer: the request body (read whole, as a list of chunks, with its
// MD5 computed on the way), and the answer with the headers every service answer carries.
class Exchange {
  constructor(emu, req, res, info) {
    this.emu = emu;
    this.req = req;
    this.res = res;
    Object.assign(this, info); // tls, hostname, path, rawQuery, service, region
    this.query = new URLSearchParams(info.rawQuery);
    this.reqid = crypto.randomBytes(12).toString('base64url');
    this.started = process.hrtime.bigint();
    this.noReqid = false;
    this.damage = null; // "truncate" | "stall" | "drop"
    this.entry = null;
    this.body = { chunks: [], length: 0, md5: crypto.createHash('md5').digest('hex') };
  }

  // Sizeable bodies are hashed on the worker pool (MD5, and SHA-1 per 4 MiB block for the
  // etag); small ones here.
  readBody() {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let h = crypto.createHash('md5');
      let length = 0;
      this.req.on('data', (c) => {
        chunks.push(c);
        length += c.length;
        if (h && length >= POOL_MIN) h = null;
        if (h) h.update(c);
      });
      this.req.on('end', () => {
        if (h) {
          this.body = { chunks, length, md5: h.digest('hex') };
          resolve(this.body);
          return;
        }
        this.emu.hashPool.hash(chunks, length).then(({ body, md5, digests }) => {
          this.body = { chunks: [body], length, md5, digests };
          resolve(this.body);
        }, reject);
      });
      this.req.on('error', reject);
      this.req.on('aborted', () => reject(new Error('aborted')));
    });
  }

  bodyBuffer() {
    const c = this.body.chunks;
    return c.length === 1 ? c[0] : Buffer.concat(c, this.body.length);
  }

  baseHeaders() {
    if (this.noReqid) return {};
    const ms = Number((process.hrtime.bigint() - this.started) / 1000000n);
    return { 'X-Reqid': this.reqid, 'X-Log': `${(this.service || 'EMU').toUpperCase()}:${ms}` };
  }

  json(status, value, extra = {}) {
    const body = Buffer.from(JSON.stringify(value));
    return this.send(status, { 'Content-Type': 'application/json', ...extra }, [body]);
  }

  error(status, text) {
    return this.json(status, { error: text });
  }

  // Sends length bytes of the chunk list from offset start, honouring back-pressure and the
  // injected damage ("truncate": half the body then a dead connection; "stall": headers only;
  // "drop": the connection closes with no answer at all, as when an answer is lost).
  async send(status, headers, chunks = [], start = 0, length = null) {
    const total = chunks.reduce((n, c) => n + c.length, 0);
    if (length === null) length = total - start;
    const res = this.res;
    if (this.entry) this.entry.status = status;
    if (this.damage === 'drop') {
      this.req.socket.destroy();
      return;
    }
    res.writeHead(status, { ...this.baseHeaders(), 'Content-Length': String(length), ...headers });
    if (this.req.method === 'HEAD') length = 0;
    if (this.damage === 'stall') {
      res.flushHeaders();
      this.emu.stalled.add(res);
      res.on('close', () => this.emu.stalled.delete(res));
      return;
    }
    let remaining = this.damage === 'truncate' ? Math.floor(length / 2) : length;
    let skip = start;
    for (const chunk of chunks) {
      if (remaining <= 0 || res.destroyed) break;
      if (skip >= chunk.length) { skip -= chunk.length; continue; }
      const piece = chunk.subarray(skip, skip + Math.min(remaining, chunk.length - skip));
      skip = 0;
      remaining -= piece.length;
      if (!res.write(piece)) {
        await new Promise((resolve) => {
          const done = () => { res.off('drain', done); res.off('close', done); resolve(); };
          res.on('drain', done);
          res.on('close', done);
        });
      }
    }
    if (this.damage === 'truncate') {
      await new Promise((resolve) => res.write('', resolve));
      this.req.socket.destroy();
      return;
    }
    res.end();
  }
}

module.exports = { Exchange };
