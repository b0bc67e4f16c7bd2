// Screenshots of every view of the mock build (`npx vite build --mode mock`), served
// under the page's real Content-Security-Policy. Usage: node scripts/mock_screens.mjs OUTDIR
import { createServer } from 'node:http';
import { readFile, mkdir, writeFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../dist-mock/', import.meta.url));
const out = process.argv[2] ?? '/tmp/tarnwick-shots';
const CSP =
  "default-src 'self'; img-src 'self' data: blob: http: https:; style-src 'self' 'unsafe-inline'; connect-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  const file = normalize(join(root, path === '/' ? 'index.html' : path));
  if (!file.startsWith(root)) return res.writeHead(403).end();
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
await mkdir(out, { recursive: true });

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const problems = [];
async function fresh(signedIn) {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('response', (r) => r.status() >= 400 && problems.push(r.status() + ' ' + r.url()));
  if (signedIn) await page.addInitScript(() => {
    localStorage.setItem('qiniu-ak', 'ak');
    sessionStorage.setItem('mock-sk', 'good');
  });
  await page.goto(url);
  await page.waitForTimeout(400);
  return page;
}
const shot = (page, name) => page.screenshot({ path: join(out, name + '.png') });

let page = await fresh(false);
await shot(page, '01-sign-in');
await page.close();

// A folder to the trash, the trash, a restore; what cannot go to the trash; the setting.
page = await fresh(true);
await page.click('.dir-row[data-key="holiday/"] input');
await page.click('#menu_delete');
await page.waitForTimeout(300);
await shot(page, '14-delete-dialog');
await page.click('#delete-modal .delete-confirm');
await page.waitForTimeout(300);
await shot(page, '15-deleted-to-trash');
await page.click('.trash-entry');
await page.waitForTimeout(300);
await page.click('.trash-row[data-key="holiday/beach.jpg"] input');
await shot(page, '16-trash');
await page.setViewportSize({ width: 800, height: 600 });
await shot(page, '16b-trash-800');
await page.setViewportSize({ width: 1024, height: 768 });
await page.click('#trash-restore');
await page.waitForTimeout(300);
await shot(page, '17-restored');
await page.click('.trash-row[data-key="docs/readme.txt"] input');
await page.click('#trash-restore');
await page.waitForTimeout(300);
await shot(page, '17b-restore-taken');
await page.click('#conflict-modal .conflict-keep');
await page.waitForTimeout(300);
await page.click('[data-bucket="vault"]');
await page.waitForTimeout(300);
await page.click('.dir-row[data-key="cold/"] input');
await page.click('#menu_delete');
await page.waitForTimeout(300);
await page.click('#delete-modal .delete-confirm');
await page.waitForTimeout(300);
await shot(page, '18-needs-permanent');
await page.click('#choice-modal .choice-keep');
await page.click('#view-transfers');
await page.fill('#setting-trash-days', '0');
await page.press('#setting-trash-days', 'Enter');
await page.waitForTimeout(300);
await shot(page, '19-trash-days-zero');
await page.click('#view-files');
await page.click('.file-row[data-key="secret.txt"] input');
await page.click('#menu_delete');
await page.waitForTimeout(300);
await shot(page, '20-delete-no-trash');
await page.close();

page = await fresh(true);
await shot(page, '02-files-root');
await page.click('.dir-row[data-key="holiday/"]');
await page.waitForTimeout(400);
await page.click('.file-row[data-key="holiday/beach.jpg"] input');
await shot(page, '03-folder-one-file-ticked');
await page.click('#menu_share');
await page.waitForTimeout(300);
await shot(page, '04-share-public');
await page.click('#share-modal .btn-primary');
await page.click('[data-bucket="vault"]');
await page.waitForTimeout(300);
await page.click('.file-row[data-key="photo.jpg"] input');
await page.click('#menu_share');
await page.waitForTimeout(300);
await page.click('.https-switch input');
await shot(page, '05-share-private');
await page.click('#share-modal .btn-primary');
await page.click('[data-bucket="photos"]');
await page.waitForTimeout(300);
await page.click('.file-row[data-key="cat.png"]');
await page.waitForTimeout(400);
await shot(page, '06-preview-image');
await page.mouse.click(20, 100);
await page.click('.file-row[data-key="config.json"]');
await page.waitForTimeout(400);
await shot(page, '07-editor');
await page.click('#editor-close');
await page.click('.file-row[data-key="docs/readme.txt"]').catch(() => {});
await page.click('#menu_mkdir');
await page.fill('.name-input', 'notes');
await shot(page, '08-new-name');
await page.click('.name-modal .btn');
await page.click('.dir-row[data-key="docs/"] input');
await page.click('#menu_move');
await shot(page, '09-move-pending');
await page.click('#menu_cancel');
await page.click('.file-row[data-key="docs/readme.txt"]').catch(() => {});
await page.click('.file-row[data-key="report.pdf"]').catch(() => {});
await page.click('#view-transfers');
await page.waitForTimeout(1300);
await shot(page, '10-transfers');
await page.click('#view-files');
await page.click('#menu_screen');
await page.waitForTimeout(600);
await page.mouse.move(40, 60);
await page.mouse.down();
await page.mouse.move(600, 500, { steps: 5 });
await page.mouse.up();
await page.click('[data-tool="mosaic"]');
await page.mouse.move(100, 105);
await page.mouse.down();
await page.mouse.move(300, 110, { steps: 20 });
await page.mouse.up();
await page.click('[data-tool="brush"]');
await page.mouse.move(100, 300);
await page.mouse.down();
await page.mouse.move(250, 400, { steps: 10 });
await page.mouse.up();
await page.click('[data-tool="text"]');
await page.fill('.text-box textarea', 'line one\nline two');
await page.click('.text-box .confirm');
await page.mouse.move(500, 450);
await shot(page, '11-capture');
await page.click('#screen-capture .panel .confirm');
await page.waitForTimeout(300);
const b64 = await page.evaluate(() => window.__lastUpload ?? '');
const png = Buffer.from(b64, 'base64');
await writeFile(join(out, '13-uploaded-capture.png'), png);
console.log(`uploaded capture: ${png.readUInt32BE(16)} x ${png.readUInt32BE(20)}, footer: ${await page.textContent('#footer')}`);
await shot(page, '12-after-capture');
await page.close();


await browser.close();
server.close();
console.log(problems.length ? 'page problems:\n' + problems.join('\n') : 'no page problems');
console.log('screenshots in ' + out);
