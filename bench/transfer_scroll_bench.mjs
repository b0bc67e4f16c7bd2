// The transfer panel with 1 000 and with 100 000 top rows (the first of them a job of 100 000 files,
// open), in Chromium on the page built with its fake back end (`vite build --mode mock`, rebuilt
// here), served under the page's real Content-Security-Policy. For each size, measured in the
// page's own clock:
//   end of the list - from setting the scroll position to the end to the first frame whose last
//                     rows are drawn (the median of the jumps)
//   end of the job  - the same for the open job's own list of 100 000 files; its rows come from
//                     JobTasks for the window in view, so the figure holds one answer of the fake
//   rows in the DOM - the top rows and the job's file rows the page holds after the jumps
// Printed side by side with the ratio of 100 000 to 1 000 (aim: within 1.5x; rows bounded).
//   node bench/transfer_scroll_bench.mjs [jumps=7]
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium } from '../tests/e2e/journey_helpers.mjs'

const jumps = Number(process.argv[2] ?? 7)
const SIZES = [1000, 100000]
const JOB_FILES = 100000
const frontend = fileURLToPath(new URL('../frontend/', import.meta.url))
const root = join(frontend, 'dist-mock/')

execFileSync('npx', ['vite', 'build', '--mode', 'mock', '--logLevel', 'warn'], { cwd: frontend, stdio: 'inherit' })

const CSP = "default-src 'self'; img-src 'self' data: blob: http: https:; style-src 'self' 'unsafe-inline'; connect-src 'self'"
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }
const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname
  const file = normalize(join(root, path === '/' ? 'index.html' : path))
  if (!file.startsWith(root)) return res.writeHead(403).end()
  try {
    const body = await readFile(file)
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP })
    res.end(body)
  } catch {
    res.writeHead(404).end()
  }
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const url = `http://127.0.0.1:${server.address().port}/`

// Jumps the scroller to its top, waits a frame, then to its end; answers the time from the jump
// to the first frame in which the element `lastSelector` is drawn inside the scroller's box.
function jumpToEnd([scroller, lastSelector]) {
  return new Promise((resolve, reject) => {
    const box = document.querySelector(scroller)
    box.scrollTop = 0
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const start = performance.now()
        box.scrollTop = box.scrollHeight
        const check = () => {
          const last = box.querySelector(lastSelector)
          const b = box.getBoundingClientRect()
          const r = last?.getBoundingClientRect()
          const drawn = r != null && r.bottom <= b.bottom + 1 && r.top >= b.top - 1
          // the frame whose callbacks just ran is painted before this message
          const channel = new MessageChannel()
          channel.port1.onmessage = () => (drawn ? resolve(performance.now() - start) : performance.now() - start > 10000 ? reject(new Error('not drawn: ' + lastSelector)) : requestAnimationFrame(check))
          channel.port2.postMessage(null)
        }
        requestAnimationFrame(check)
      }),
    )
  })
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1]

const browser = await launchChromium()
const results = []
try {
  for (const n of SIZES) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
    const problems = []
    page.on('pageerror', (e) => problems.push(String(e)))
    await page.addInitScript(() => {
      localStorage.setItem('qiniu-ak', 'ak')
      sessionStorage.setItem('mock-sk', 'good')
    })
    await page.goto(`${url}?rows=${n}&jobFiles=${JOB_FILES}`)
    await page.locator('#view-transfers').click()
    await page.locator('[data-job="J1"] .job-toggle').click()
    await page.locator(`[data-job-files="J1"] .job-file[data-task="J1-0"]`).waitFor()
    const list = []
    const job = []
    for (let i = 0; i < jumps + 1; i++) {
      const t = await page.evaluate(jumpToEnd, ['#transfer-list > .task-list', `[data-task="t${n - 1}"]`])
      if (i > 0) list.push(t) // the first warms up
    }
    const topRows = await page.evaluate(() => document.querySelectorAll('#transfer-list .task-card, #transfer-list .job-card').length)
    await page.evaluate(() => (document.querySelector('#transfer-list > .task-list').scrollTop = 0))
    await page.locator(`[data-job-files="J1"] .job-file[data-task="J1-0"]`).waitFor()
    for (let i = 0; i < jumps + 1; i++) {
      const t = await page.evaluate(jumpToEnd, ['.job-files-list', `[data-task="J1-${JOB_FILES - 1}"]`])
      if (i > 0) job.push(t)
    }
    const fileRows = await page.evaluate(() => document.querySelectorAll('#transfer-list .job-file').length)
    if (problems.length > 0) throw new Error(problems.join('\n'))
    results.push({ n, list: median(list), job: median(job), topRows, fileRows })
    await page.close()
  }
} finally {
  await browser.close()
  server.close()
}

const [small, big] = results
const row = (label, a, b, unit) => console.log(`${label.padEnd(34)} ${(a.toFixed(1) + unit).padStart(12)} ${(b.toFixed(1) + unit).padStart(12)} ${(b / a).toFixed(2).padStart(8)}x`)
console.log(`transfer panel, median of ${jumps} jumps to the end`)
console.log(`${''.padEnd(34)} ${'1 000 rows'.padStart(12)} ${'100 000 rows'.padStart(12)} ${'ratio'.padStart(9)}`)
row('end of the list drawn', small.list, big.list, ' ms')
row('end of the open job (100 000 files)', small.job, big.job, ' ms')
console.log(`${'top rows in the DOM'.padEnd(34)} ${String(small.topRows).padStart(12)} ${String(big.topRows).padStart(12)}`)
console.log(`${'job file rows in the DOM'.padEnd(34)} ${String(small.fileRows).padStart(12)} ${String(big.fileRows).padStart(12)}`)
