#!/usr/bin/env node
'use strict';
// Throughput of the storage emulator beside a plain Node sink on the same machine, both driven
// by curl: 4 MiB part uploads (Content-MD5 checked by the emulator), then one download of the
// completed object through its bucket domain.
// Usage: node bench/emulator_bench.js [totalMiB=1024] [parallel=4]
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const readline = require('readline');

const TOTAL_MIB = Number(process.argv[2] || 1024);
const PARALLEL = Number(process.argv[3] || 4);
const PART = 4 * 1024 * 1024;
const PARTS = Math.max(1, Math.round(TOTAL_MIB / 4));
const b64url = (d) => Buffer.from(d).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');

// User + system CPU seconds of a process so far (Linux), including its worker threads.
function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
}

function curl(args) {
  return new Promise((resolve, reject) => {
    const p = spawn('curl', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (c) => { out += c; });
    p.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`curl exited ${code}`))));
  });
}

// Sends every part with curl --parallel; answers MB/s and the answer bodies by part number.
async function timeUploads(dir, urlFor, headers) {
  const cfg = [];
  for (let n = 1; n <= PARTS; n++) {
    cfg.push(`upload-file = "${path.join(dir, 'part.bin')}"`, `url = "${urlFor(n)}"`, `output = "${path.join(dir, `answer-${n}.json`)}"`);
  }
  fs.writeFileSync(path.join(dir, 'curl.cfg'), `${cfg.join('\n')}\n`);
  const args = ['-s', '--no-progress-meter', '--parallel', '--parallel-max', String(PARALLEL), '-X', 'PUT',
    '-w', '%{http_code}\n', '-K', path.join(dir, 'curl.cfg')];
  for (const h of headers) args.push('-H', h);
  const t0 = process.hrtime.bigint();
  const out = await curl(args);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const lines = out.split('\n').filter(Boolean);
  const bad = lines.filter((l) => l !== '200');
  if (lines.length !== PARTS || bad.length) throw new Error(`unexpected answers: ${bad.slice(0, 3).join(' | ')}`);
  const answers = Array.from({ length: PARTS }, (_, i) => fs.readFileSync(path.join(dir, `answer-${i + 1}.json`), 'utf8'));
  return { rate: (PARTS * PART) / seconds / 1e6, answers };
}

async function timeDownload(url) {
  const t0 = process.hrtime.bigint();
  const out = await curl(['-s', '-o', '/dev/null', '-w', '%{http_code} %{size_download}', url]);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const [code, size] = out.split(' ');
  if (code !== '200' || Number(size) !== PARTS * PART) throw new Error(`download: ${out}`);
  return (PARTS * PART) / seconds / 1e6;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emu-bench-'));
  const part = crypto.randomBytes(PART);
  fs.writeFileSync(path.join(dir, 'part.bin'), part);
  const md5 = crypto.createHash('md5').update(part).digest('hex');

  // Baseline: drains uploads, and serves as many distinct bytes from memory (distinct buffers,
  // so that neither side gains from a cache-hot single buffer).
  const blob = Array.from({ length: PARTS }, () => Buffer.from(part));
  const sink = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.method !== 'GET') return res.end('{}');
      res.writeHead(200, { 'Content-Length': PARTS * PART });
      let i = 0;
      const pump = () => {
        while (i < PARTS) {
          i++;
          if (!res.write(blob[i - 1])) return res.once('drain', pump);
        }
        return res.end();
      };
      return pump();
    });
  });
  await new Promise((r) => sink.listen(0, '127.0.0.1', r));
  const sinkPort = sink.address().port;

  const emu = spawn(process.execPath, [path.join(__dirname, '..', 'tools', 'kodo-emulator'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const info = JSON.parse(await new Promise((r) => readline.createInterface({ input: emu.stdout }).once('line', r)));
  const control = (p, body) => curl(['-s', '-f', '-X', 'POST', '-H', `X-Emulator-Token: ${info.controlToken}`, '--data-binary', JSON.stringify(body), `${info.control}${p}`]);
  const acct = { ak: 'bench-ak', sk: 'bench-sk' };
  await control('/accounts', acct);
  await control('/buckets', { ak: acct.ak, name: 'bench', region: 'z0' });
  const policy = b64url(JSON.stringify({ scope: 'bench', deadline: Math.floor(Date.now() / 1000) + 3600 }));
  const token = `${acct.ak}:${b64url(crypto.createHmac('sha1', acct.sk).update(policy).digest())}:${policy}`;
  const auth = `Authorization: UpToken ${token}`;
  const up = `http://up-z0.kodo.localhost:${info.port}`;
  const base = `${up}/buckets/bench/objects/${b64url('big.bin')}/uploads`;
  const { uploadId } = JSON.parse(await curl(['-s', '-X', 'POST', '-H', auth, base]));
  const headers = [auth, `Content-MD5: ${md5}`, 'Content-Type: application/octet-stream'];

  const sinkUp = await timeUploads(dir, (n) => `http://127.0.0.1:${sinkPort}/part/${n}`, headers);
  const cpu0 = cpuSeconds(emu.pid);
  const emuUp = await timeUploads(dir, (n) => `${base}/${uploadId}/${n}`, headers);
  const upCpu = cpuSeconds(emu.pid) - cpu0;

  const parts = emuUp.answers.map((a, i) => ({ partNumber: i + 1, etag: JSON.parse(a).etag }));
  const t0 = process.hrtime.bigint();
  const done = JSON.parse(await curl(['-s', '-X', 'POST', '-H', auth, '-H', 'Content-Type: application/json',
    '--data-binary', JSON.stringify({ parts }), `${base}/${uploadId}`]));
  const completeMs = Number(process.hrtime.bigint() - t0) / 1e6;
  if (done.key !== 'big.bin') throw new Error(`completion: ${JSON.stringify(done)}`);

  const sinkDown = await timeDownload(`http://127.0.0.1:${sinkPort}/big.bin`);
  const cpu1 = cpuSeconds(emu.pid);
  const emuDown = await timeDownload(`http://bench.z0.kodo.localhost:${info.port}/big.bin`);
  const downCpu = cpuSeconds(emu.pid) - cpu1;

  const f = (v) => `${v.toFixed(0)} MB/s`;
  console.log(`cores: ${os.cpus().length}`);
  console.log(`part uploads, ${PARTS} x 4 MiB, ${PARALLEL} parallel curl transfers: emulator ${f(emuUp.rate)}, plain sink ${f(sinkUp.rate)}, ratio ${(emuUp.rate / sinkUp.rate).toFixed(2)}`);
  // Wall-clock figures depend on what else runs; the CPU cost per byte does not.
  const mb = (PARTS * PART) / 1e6;
  console.log(`emulator CPU: parts ${upCpu.toFixed(2)} s (${(mb / upCpu).toFixed(0)} MB per CPU-second), download ${downCpu.toFixed(2)} s (${(mb / downCpu).toFixed(0)} MB per CPU-second); load average ${os.loadavg()[0].toFixed(1)}`);
  console.log(`completion of ${PARTS} parts: ${completeMs.toFixed(0)} ms`);
  console.log(`download of ${PARTS * 4} MiB with curl: emulator ${f(emuDown)}, plain server ${f(sinkDown)}, ratio ${(emuDown / sinkDown).toFixed(2)}`);
  emu.kill('SIGTERM');
  sink.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => { console.error(e); process.exit(1); });
