'use strict';
const { encodePng, encodeBlockJpeg } = require('./images');

// A throw-away account of the local emulator, printed at start; it opens nothing elsewhere.
const DEMO_ACCOUNT = { ak: 'tarnwick-demo-ak', sk: 'tarnwick-demo-sk-local-emulator-only' };

function sunsetPng() {
  return encodePng(320, 200, (x, y) => {
    const sky = y / 200;
    const sun = Math.hypot(x - 160, y - 130) < 40;
    if (sun) return [255, 210, 90];
    if (y > 150) return [30 + (x % 16 < 8 ? 10 : 0), 40, 70];
    return [Math.round(250 - 80 * sky), Math.round(120 + 60 * sky), Math.round(90 + 120 * sky)];
  });
}

function checkerPng(size, a, b) {
  return encodePng(size, size, (x, y) => (((x >> 3) + (y >> 3)) % 2 ? a : b));
}

function mosaicJpeg(seed) {
  return encodeBlockJpeg(16, 12, (bx, by) => [
    (bx * 16 + seed * 40) % 256, (by * 21 + seed * 70) % 256, (255 - bx * 8 - by * 6 + seed * 30) % 256,
  ]);
}

const TEXT = {
  'README.md': '# Demo bucket\n\nA public bucket of the local storage emulator.\n\n- `images/` pictures\n- `docs/` notes\n- `many/` 1500 small objects\n',
  'notes.txt': 'Plain text notes.\nSecond line.\n',
  'docs/guide/intro.md': '# Introduction\n\nFolders are key prefixes ending in "/".\n',
  'docs/guide/advanced/tips.md': '## Tips\n\n1. Drag to select.\n2. Right-click for more.\n',
  'data/config.json': '{\n  "name": "demo",\n  "version": 3,\n  "features": ["upload", "share", "preview"]\n}\n',
  'data/table.csv': 'id,name,size\n1,alpha,120\n2,beta,4096\n3,gamma,77\n',
  'web/index.html': '<!doctype html>\n<html><head><meta charset="utf-8"><title>Demo</title><link rel="stylesheet" href="style.css"></head>\n<body><h1>Hello</h1><script src="app.js"></script></body></html>\n',
  'web/app.js': "document.querySelector('h1').textContent = 'Hello from the emulator';\n",
  'web/style.css': 'body { font-family: sans-serif; background: #fafafa; }\nh1 { color: #336; }\n',
  'logs/2024/01/app.log': '2024-01-02T03:04:05Z INFO started\n2024-01-02T03:04:06Z WARN slow request 812ms\n',
  'logs/2024/02/app.log': '2024-02-10T11:00:00Z INFO started\n2024-02-10T11:00:01Z ERROR upstream timeout\n',
  '中文目录/说明.txt': '这是一个中文文件名的示例。\n',
  'spaces in name/a (1).txt': 'A key with spaces and parentheses.\n',
};

const PRIVATE_TEXT = {
  'reports/2024-q1.csv': 'month,revenue\njan,100\nfeb,120\nmar,135\n',
  'reports/summary.md': '# Summary\n\nOnly reachable through signed links.\n',
  'notes/todo.txt': '- rotate keys\n- archive logs\n',
  'config/app.json': '{ "debug": false }\n',
};

function seedDemo(store) {
  const { ak, sk } = DEMO_ACCOUNT;
  store.addAccount(ak, sk);
  const pub = store.addBucket({ ak, name: 'demo-public', private: false, region: 'z0' });
  const priv = store.addBucket({ ak, name: 'demo-private', private: true, region: 'z1' });
  const put = (bucket, key, body) => store.putObject(bucket, key, body.length ? [body] : []);

  for (const [key, text] of Object.entries(TEXT)) put(pub, key, Buffer.from(text, 'utf8'));
  put(pub, 'images/sunset.png', sunsetPng());
  put(pub, 'images/icons/checker.png', checkerPng(64, [40, 40, 40], [230, 230, 230]));
  put(pub, 'images/photos/mosaic.jpg', mosaicJpeg(0));
  put(pub, 'images/photos/tiles.jpeg', mosaicJpeg(3));
  put(pub, 'empty-folder/', Buffer.alloc(0));
  for (let i = 1; i <= 1500; i++) {
    const n = String(i).padStart(4, '0');
    put(pub, `many/item-${n}.txt`, Buffer.from(`object ${n} of 1500\n`));
  }

  for (const [key, text] of Object.entries(PRIVATE_TEXT)) put(priv, key, Buffer.from(text, 'utf8'));
  put(priv, 'images/private.png', checkerPng(48, [200, 40, 60], [250, 240, 240]));
  put(priv, 'images/secret.jpg', mosaicJpeg(5));
  put(priv, 'empty-folder/', Buffer.alloc(0));
  return [DEMO_ACCOUNT];
}

module.exports = { seedDemo, DEMO_ACCOUNT };
