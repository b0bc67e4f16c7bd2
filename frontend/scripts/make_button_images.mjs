// Draws the three title-bar glyphs as 512 × 512 black-on-transparent PNGs.
// Run with `node scripts/make_button_images.mjs`; the outputs are committed.
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZE = 512;
const SUB = 4; // samples per axis per pixel, for smooth edges

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(alpha) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc(SIZE * (1 + SIZE * 4));
  for (let y = 0; y < SIZE; y++) {
    const row = y * (1 + SIZE * 4);
    for (let x = 0; x < SIZE; x++) raw[row + 1 + x * 4 + 3] = alpha[y * SIZE + x];
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function segDist(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}
function inTriangle(px, py, [a, b, c]) {
  const s = (p, q, r) => (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1]);
  const pt = [px, py];
  const d1 = s(pt, a, b), d2 = s(pt, b, c), d3 = s(pt, c, a);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}
function render(inside) {
  const alpha = new Uint8Array(SIZE * SIZE);
  for (let y = 0; y < SIZE; y++)
    for (let x = 0; x < SIZE; x++) {
      let hits = 0;
      for (let j = 0; j < SUB; j++)
        for (let i = 0; i < SUB; i++) if (inside(x + (i + 0.5) / SUB, y + (j + 0.5) / SUB)) hits++;
      alpha[y * SIZE + x] = Math.round((255 * hits) / (SUB * SUB));
    }
  return png(alpha);
}

const stroke = 22; // half width of every line
const glyphs = {
  // a bar along the bottom edge
  minimise: (x, y) => segDist(x, y, [96, 416], [416, 416]) <= stroke * 1.4,
  // two arrows from the centre out to the top-right and bottom-left corners
  maximize: (x, y) =>
    segDist(x, y, [290, 222], [380, 132]) <= stroke ||
    segDist(x, y, [222, 290], [132, 380]) <= stroke ||
    inTriangle(x, y, [[448, 64], [268, 84], [428, 244]]) ||
    inTriangle(x, y, [[64, 448], [84, 268], [244, 428]]),
  // a diagonal cross
  close: (x, y) =>
    segDist(x, y, [112, 112], [400, 400]) <= stroke * 1.4 ||
    segDist(x, y, [400, 112], [112, 400]) <= stroke * 1.4,
};

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = {
  minimise: join(root, 'src/assets/minimise.png'),
  maximize: join(root, 'public/assets/maximize.png'),
  close: join(root, 'public/assets/close.png'),
};
for (const [name, file] of Object.entries(out)) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, render(glyphs[name]));
  console.log(file);
}
