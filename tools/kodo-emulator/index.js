#!/usr/bin/env node
'use strict';
const fs = require('fs');
const path = require('path');
const { Emulator } = require('./lib/emulator');

function parseArgs(argv) {
  const opts = { port: 0, bind: '127.0.0.1', seed: null, config: null, data: null, restoreDelay: 60 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const eq = a.indexOf('=');
    const name = eq > 0 ? a.slice(0, eq) : a;
    const value = () => (eq > 0 ? a.slice(eq + 1) : argv[++i]);
    switch (name) {
      case '--port': opts.port = Number(value()); break;
      case '--bind': opts.bind = value(); break;
      case '--seed': opts.seed = value(); break;
      case '--config': opts.config = value(); break;
      case '--data': opts.data = path.resolve(value()); break;
      case '--restore-delay': opts.restoreDelay = Number(value()); break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('bad --port');
  if (!(Number.isFinite(opts.restoreDelay) && opts.restoreDelay >= 0)) throw new Error('bad --restore-delay');
  if (opts.seed !== null && opts.seed !== 'demo') throw new Error('--seed knows only "demo"');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const emu = new Emulator({ port: opts.port, bind: opts.bind, dataDir: opts.data, restoreDelay: opts.restoreDelay });
  const loaded = emu.store.load();
  await emu.start();
  const accounts = [];
  if (!loaded) {
    if (opts.seed === 'demo') {
      const { seedDemo } = require('./lib/seed');
      accounts.push(...seedDemo(emu.store).map(({ ak, sk }) => ({ ak, sk })));
    }
    if (opts.config) {
      const cfg = JSON.parse(fs.readFileSync(opts.config, 'utf8'));
      emu.store.applyConfig(cfg);
      for (const a of cfg.accounts || []) accounts.push({ ak: a.ak, sk: a.sk });
    }
    emu.store.saveNow();
  } else {
    for (const a of emu.store.accounts.values()) accounts.push({ ak: a.ak, sk: a.sk });
  }
  process.stdout.write(`${JSON.stringify(emu.info(accounts))}\n`);
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    emu.stop().then(() => process.exit(0), () => process.exit(1));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch((e) => {
  process.stderr.write(`kodo-emulator: ${e.message}\n`);
  process.exit(2);
});
