// From the Get_dirlist answer to 1000 rows on screen, in Chromium against the
// real binary in browser mode and the emulator. Measured in the page's own
// clock from the moment the answer's last byte arrived (resource timing):
//   present  - all 1000 rows are in the DOM
//   layout   - style and layout of those rows, forced at once (a share of
//              the next figure, measured on its own)
//   painted  - the first frame after that has been produced
//   in view  - the rows inside the viewport have finished their entrance
//              animation (row i starts after i × 0.02 s and lasts 0.2 s; the
//              rows further down, out of view, take up to ~20 s by design)
// Needs the keyring of the tests for sign-in:
//   scripts/with-services.sh node bench/rows_bench.mjs [runs=9]
import { startBrowserMode, startEmulator, stopProcess } from '../tests/e2e/helpers.mjs'
import { launchChromium, openPage, putObject, seedAccount, signIn, waitForRows } from '../tests/e2e/journey_helpers.mjs'

const runs = Number(process.argv[2] ?? 9)
const ROWS = 1000
const account = { ak: 'bench-ak', sk: 'bench-sk', buckets: [{ name: 'rows-bench' }] }

const emu = await startEmulator()
await seedAccount(emu, account)
for (let i = 0; i < ROWS; i++) await putObject(emu, 'rows-bench', `rows/item-${String(i).padStart(4, '0')}.txt`, 'x')
const app = await startBrowserMode(emu.env)
const browser = await launchChromium()

// Installed before each click: records the moments named above.
function watchRows(count) {
  return new Promise((resolve) => {
    const clickedAt = performance.now()
    performance.clearResourceTimings()
    const list = document.querySelector('.file-list')
    const observer = new MutationObserver(() => {
      if (list.querySelectorAll('.file-row').length !== count) return
      observer.disconnect()
      const present = performance.now()
      void list.offsetHeight
      const layout = performance.now() - present
      requestAnimationFrame(() => {
        // the frame whose callbacks just ran is painted before this message
        const channel = new MessageChannel()
        channel.port1.onmessage = () => {
          const painted = performance.now()
          const inView = [...list.querySelectorAll('.file-row')].filter(
            (r) => r.getBoundingClientRect().top < window.innerHeight,
          )
          Promise.all(inView.map((r) => Promise.all(r.getAnimations().map((a) => a.finished)))).then(() => {
            const shown = performance.now()
            const answer = performance
              .getEntriesByType('resource')
              .filter((e) => e.name.endsWith('/__bridge/call') && e.startTime >= clickedAt)
              .pop()
            resolve({
              present: present - answer.responseEnd,
              layout,
              painted: painted - answer.responseEnd,
              inView: shown - answer.responseEnd,
              rowsInView: inView.length,
            })
          })
        }
        channel.port2.postMessage(null)
      })
    })
    observer.observe(list, { childList: true, subtree: true })
  })
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1]

try {
  const page = await openPage(browser, app.url)
  await signIn(page, account.ak, account.sk)
  await waitForRows(page, ['rows/'])
  const samples = []
  for (let run = 0; run < runs + 1; run++) {
    const measured = page.evaluate(watchRows, ROWS)
    await page.locator('.dir-row[data-key="rows/"]').click()
    const sample = await measured
    if (run > 0) samples.push(sample) // the first run warms up
    await page.locator('.up-row').click()
    await waitForRows(page, ['rows/'])
  }
  const fmt = (key) => `${median(samples.map((s) => s[key])).toFixed(1)} ms`
  console.log(`rows: ${ROWS}, runs: ${samples.length} (median)`)
  console.log(`answer -> rows present:  ${fmt('present')}`)
  console.log(`then style + layout:     ${fmt('layout')}`)
  console.log(`answer -> first frame:   ${fmt('painted')}`)
  console.log(`answer -> ${samples[0].rowsInView} rows in view fully shown (entrance animation): ${fmt('inView')}`)
} finally {
  await browser.close()
  await stopProcess(app.child)
  await stopProcess(emu.child)
}
