'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const os = require('os');
const path = require('path');
const { makeCertificate } = require('./cert');
const { Exchange } = require('./exchange');
const { Faults } = require('./faults');
const { HashPool } = require('./hash_pool');
const { handleControl } = require('./control');
const { Store, REGIONS } = require('./store');
const { handleUc } = require('./services/uc');
const { handleRs } = require('./services/rs');
const { handleRsf } = require('./services/rsf');
const { handleUp } = require('./services/up');
const { handleDownload } = require('./services/download');
const { handleIo } = require('./services/io');

const ZONE = 'kodo.localhost';
const UC_HOSTS = ['uc', 'uc2', 'uc3'].map((h) => `${h}.${ZONE}`);
const REGION_SERVICES = { up: 'up', upload: 'up', rs: 'rs', rs2: 'rs', rsf: 'rsf', io: 'io', api: 'api', s3: 's3' };
const LOGGED_HEADERS = ['content-type', 'content-md5', 'range', 'x-qiniu-date', 'user-agent', 'content-length', 'transfer-encoding'];
const MAX_LOG = 200000;

function hostnameOf(hostHeader) {
  const h = (hostHeader || '').toLowerCase();
  if (h.startsWith('[')) return h.slice(0, h.indexOf(']') + 1);
  const c = h.lastIndexOf(':');
  return c < 0 ? h : h.slice(0, c);
}

class Emulator {
  constructor({ port = 0, bind = '127.0.0.1', dataDir = null, restoreDelay = 60 } = {}) {
    this.requestedPort = port;
    this.bind = bind;
    this.store = new Store(dataDir);
    this.store.clock = () => this.storageNow();
    this.faults = new Faults();
    this.log = [];
    this.clockOffset = 0;
    this.storageAdvance = 0; // how far the storage clock runs ahead of real time
    this.defaultRestoreDelay = restoreDelay;
    this.restoreDelay = restoreDelay; // seconds from restoreAr to a restored object
    this.regionOverrides = new Map();
    this.pageSize = null; // standing largest list page, set through the control API
    this.ttl = 86400;
    this.controlToken = crypto.randomBytes(16).toString('hex');
    this.stalled = new Set();
    this.sockets = new Set();
    this.hashPool = new HashPool();
  }

  now() { return Date.now() / 1000 + this.clockOffset; }

  // The clock of upload times, restores and lifecycle stages. It is moved on apart from the
  // clock that signatures, tokens and links are checked against, so clients keep signing with
  // their own time.
  storageNow() { return Date.now() / 1000 + this.storageAdvance; }

  // Carries out the restores and lifecycle stages due now; every service calls it before it
  // reads objects.
  settle() { this.store.settle(this.storageNow()); }

  reset() {
    this.store.reset();
    this.faults.clear();
    this.faults.resetCounts();
    this.log = [];
    this.clockOffset = 0;
    this.storageAdvance = 0;
    this.restoreDelay = this.defaultRestoreDelay;
    this.regionOverrides.clear();
    this.pageSize = null;
  }

  // A host as answers name it: with our port, unless it is the scheme's default (80).
  withPort(host) {
    return this.port === 80 ? host : `${host}:${this.port}`;
  }

  serviceHost(service, region) {
    const prefix = { up: 'up', rs: 'rs', rsf: 'rsf', io: 'io', api: 'api', s3: 's3', upOld: 'upload', rsOld: 'rs2' }[service];
    return this.withPort(`${prefix}-${region}.${ZONE}`);
  }

  regionAnswerV4(region) {
    const h = (s) => this.serviceHost(s, region);
    return {
      hosts: [{
        region,
        ttl: this.ttl,
        io: { domains: [h('io')], old: [] },
        io_src: { domains: [h('io')], old: [] },
        up: { domains: [h('up')], old: [h('upOld')] },
        rs: { domains: [h('rs')], old: [h('rsOld')] },
        rsf: { domains: [h('rsf')], old: [] },
        api: { domains: [h('api')], old: [] },
        uc: { domains: [this.withPort(UC_HOSTS[0])], old: [] },
        // read by the service's own SDKs; nothing here serves S3
        s3: { domains: [h('s3')], region_alias: region },
      }],
    };
  }

  regionAnswerV2(region) {
    const h = (s) => this.serviceHost(s, region);
    return {
      region,
      ttl: this.ttl,
      io: { src: { main: [h('io')] } },
      io_src: { src: { main: [h('io')] } },
      up: {
        bucket_acc: { main: [], backup: [] },
        acc: { main: [h('up')], backup: [h('upOld')] },
        src: { main: [h('up')], backup: [h('upOld')] },
        old_acc: { main: [h('upOld')], info: 'compatible to non-SNI device' },
        old_src: { main: [h('upOld')], info: 'compatible to non-SNI device' },
      },
      rs: { acc: { main: [h('rs')] } },
      rsf: { acc: { main: [h('rsf')] } },
      api: { acc: { main: [h('api')] } },
      uc: { acc: { main: [this.withPort(UC_HOSTS[0])] } },
    };
  }

  // Domains as the domain list answers them; a configured domain without a port gets ours.
  domainsOf(bucket) {
    const list = bucket.domains || [`${bucket.name.toLowerCase()}.${bucket.region}.${ZONE}`];
    return list.map((d) => (/:\d+$/.test(d) ? d : this.withPort(d)));
  }

  bucketByDomain(hostname) {
    for (const b of this.store.buckets.values()) {
      if (this.domainsOf(b).some((d) => hostnameOf(d) === hostname)) return b;
    }
    return null;
  }

  // Which service a Host names: {service, region} or {bucket} or null.
  route(hostname) {
    if (UC_HOSTS.includes(hostname)) return { service: 'uc', region: null };
    const m = /^([a-z0-9]+)-([a-z0-9]+)\.kodo\.localhost$/.exec(hostname);
    if (m && REGION_SERVICES[m[1]] && REGIONS.includes(m[2])) return { service: REGION_SERVICES[m[1]], region: m[2] };
    const bucket = this.bucketByDomain(hostname);
    return bucket ? { service: 'io', region: bucket.region, bucket } : null;
  }

  async handle(req, res) {
    const url = req.url;
    const q = url.indexOf('?');
    const path = q < 0 ? url : url.slice(0, q);
    const rawQuery = q < 0 ? '' : url.slice(q + 1);
    if (path === '/__emulator' || path.startsWith('/__emulator/')) return handleControl(this, req, res, path, rawQuery);

    const tls = !!req.socket.encrypted;
    const hostname = hostnameOf(req.headers.host);
    const target = this.route(hostname);
    const x = new Exchange(this, req, res, {
      tls, hostname, path, rawQuery, service: target ? target.service : null, region: target ? target.region : null,
    });
    const headers = {};
    for (const name of LOGGED_HEADERS) if (req.headers[name] !== undefined) headers[name] = req.headers[name];
    // Only the scheme of Authorization is logged; the token itself stays out of the log.
    if (req.headers.authorization !== undefined) headers.authorization = req.headers.authorization.split(' ')[0];
    const entry = {
      host: hostname, method: req.method, path, query: rawQuery, headers,
      hasDate: req.headers['x-qiniu-date'] !== undefined,
      bodyLength: 0, bodyMd5: null, status: null, fault: null, tls,
      // which connection carried it (numbered from the start), and for TLS whether the
      // session was resumed: tests count new connections and full handshakes with these
      conn: req.socket.connId || null, resumed: tls ? req.socket.isSessionReused() : false,
    };
    if (this.log.length >= MAX_LOG) this.log.splice(0, this.log.length - MAX_LOG + 1);
    this.log.push(entry);
    x.entry = entry;

    const fault = this.faults.take(hostname, path, req.method, rawQuery);
    if (fault) entry.fault = fault.kind;
    if (fault && fault.kind === 'reset') {
      try { req.socket.resetAndDestroy(); } catch { req.socket.destroy(); }
      return undefined;
    }
    if (fault && fault.kind === 'delay') await new Promise((r) => setTimeout(r, fault.delayMs));
    try {
      await x.readBody();
    } catch {
      return undefined; // the client went away
    }
    entry.bodyLength = x.body.length;
    entry.bodyMd5 = x.body.md5;

    if (fault && (fault.kind === 'status' || fault.kind === 'noReqid')) {
      // Answered without carrying the request out.
      x.noReqid = fault.kind === 'noReqid';
      const status = fault.kind === 'status' ? fault.status : 200;
      if (fault.body === undefined) {
        return status >= 200 && status < 300 ? x.json(status, {}) : x.error(status, `injected fault ${status}`);
      }
      return x.send(status, { 'Content-Type': fault.contentType || 'application/json' }, [Buffer.from(String(fault.body))]);
    }
    if (fault) x.damage = ['truncate', 'stall', 'drop'].includes(fault.kind) ? fault.kind : null;
    if (fault && fault.kind === 'shortPage') x.pageSize = fault.size;

    if (!target) return x.error(404, `unknown host ${hostname}`);
    this.settle();
    switch (target.service) {
      case 'uc': return handleUc(x);
      case 'rs': return handleRs(x);
      case 'rsf': return handleRsf(x);
      case 'up': return handleUp(x);
      case 'io': return target.bucket ? handleDownload(x, target.bucket) : handleIo(x);
      default: return x.error(404, 'not found');
    }
  }

  async start() {
    this.tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kodo-emulator-'));
    const cert = makeCertificate(this.tmpDir);
    this.caPath = cert.certPath;
    this.caPem = cert.cert;
    const onRequest = (req, res) => {
      this.handle(req, res).catch((e) => {
        process.stderr.write(`kodo-emulator: ${e.stack || e}\n`);
        if (!res.headersSent) {
          res.writeHead(500, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ error: `internal error: ${e.message}` }));
        } else {
          res.destroy();
        }
      });
    };
    const options = { keepAliveTimeout: 30000, requestTimeout: 0, headersTimeout: 60000 };
    this.httpServer = http.createServer(options, onRequest);
    this.httpsServer = https.createServer({ ...options, key: cert.key, cert: cert.cert }, onRequest);
    this.connCount = 0;
    const number = (socket) => { socket.connId = ++this.connCount; };
    this.httpServer.on('connection', number);
    this.httpsServer.on('secureConnection', number);
    // One port for both: a TLS client hello starts with the byte 0x16.
    this.server = net.createServer({ pauseOnConnect: false }, (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
      socket.once('data', (first) => {
        socket.pause();
        socket.unshift(first);
        (first[0] === 0x16 ? this.httpsServer : this.httpServer).emit('connection', socket);
        process.nextTick(() => socket.resume());
      });
      socket.on('error', () => {});
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.requestedPort, this.bind, resolve);
    });
    this.port = this.server.address().port;
    return this;
  }

  info(accounts) {
    return {
      port: this.port,
      ucHosts: UC_HOSTS.map((h) => `${h}:${this.port}`),
      ca: this.caPath,
      control: `http://127.0.0.1:${this.port}/__emulator`,
      controlToken: this.controlToken,
      accounts,
    };
  }

  async stop() {
    this.store.saveNow();
    await new Promise((resolve) => {
      this.server.close(() => resolve());
      for (const s of this.sockets) s.destroy();
    });
    await this.hashPool.close();
    fs.rmSync(this.tmpDir, { recursive: true, force: true });
  }
}

module.exports = { Emulator, hostnameOf };
