// From a ListPage answer to the rows in view on screen, in Chromium against the
// real binary in browser mode and the emulator, for a folder of 1000 rows (one
// page) and for the page that brings a folder to 10 000 rows (nine pages
// already shown). Measured in the page's own clock from the moment the
// answer's last byte arrived (resource timing):
//   present  - the list holds the answer's rows (the count says so and the
//              rows at the top of the view are in the DOM)
//   layout   - style and layout of what the list holds, forced at once (a
//              share of the next figure, measured on its own)
//   painted  - the first frame after that has been produced: the first frame
//              with the rows in view
//   shown    - the rows inside the viewport have finished their entrance
//              animation
//   rows in the DOM - how many rows the list holds for that frame
// And, with 10 000 rows loaded, a jump of the scroll position to the middle
// and to the end: from the scroll to the first frame whose rows in view are
// drawn (the median of the jumps).
// Needs the keyring of the tests for sign-in:
//   scripts/with-services.sh node bench/rows_bench.mjs [runs=5]
// (TARNWICK_BINARY names another build to measure, e.g. one of the main branch.)
import { startBrowserMode, startEmulator, stopProcess, tempDir, waitFor } from '../tests/e2e/helpers.mjs'
import { launchChromium, openPage, putObject, seedAccount, signIn, waitForRows } from '../tests/e2e/journey_helpers.mjs'

const runs = Number(process.argv[2] ?? 5)
const SMALL = 1000
const BIG = 10000
const BUCKET = 'rows-bench'
const account = { ak: 'bench-ak', sk: 'bench-sk', buckets: [{ name: BUCKET }] }

const emu = await startEmulator()
await seedAccount(emu, account)
const keys = (folder, n) => Array.from({ length: n }, (_, i) => `${folder}/item-${String(i).padStart(5, '0')}.txt`)
const seed = [...keys('rows', SMALL), ...keys('big', BIG)]
for (let i = 0; i < seed.length; i += 200) await Promise.all(seed.slice(i, i + 200).map((k) => putObject(emu, BUCKET, k, 'x')))
const app = await startBrowserMode({ ...emu.env, XDG_STATE_HOME: tempDir('tarnwick-state-') })
const browser = await launchChromium()

// Installed before the action that lists the page: records the moments named above once the
// count reads `countWanted`.
function watchRows(countWanted) {
  return new Promise((resolve) => {
    const startedAt = performance.now()
    performance.clearResourceTimings()
    const list = document.querySelector('.file-list')
    const count = document.querySelector('#list-count')
    const inView = () => {
      const box = list.getBoundingClientRect()
      return [...list.querySelectorAll('.file-row')].filter((r) => {
        const b = r.getBoundingClientRect()
        return b.bottom > box.top && b.top < box.bottom
      })
    }
    const observer = new MutationObserver(() => {
      if (count.textContent !== countWanted || list.querySelector('.file-row') === null) return
      observer.disconnect()
      const present = performance.now()
      void list.offsetHeight
      const layout = performance.now() - present
      requestAnimationFrame(() => {
        // the frame whose callbacks just ran is painted before this message
        const channel = new MessageChannel()
        channel.port1.onmessage = () => {
          const painted = performance.now()
          const rows = inView()
          Promise.all(rows.map((r) => Promise.all(r.getAnimations().map((a) => a.finished)))).then(() => {
            const shown = performance.now()
            const answer = performance
              .getEntriesByType('resource')
              .filter((e) => e.name.endsWith('/__bridge/call') && e.startTime >= startedAt)
              .pop()
            resolve({
              present: present - answer.responseEnd,
              layout,
              painted: painted - answer.responseEnd,
              shown: shown - answer.responseEnd,
              rowsInView: rows.length,
              rowsInDom: list.querySelectorAll('.file-row').length,
            })
          })
        }
        channel.port2.postMessage(null)
      })
    })
    observer.observe(document.body, { childList: true, subtree: true, characterData: true })
  })
}

// Scrolls the list to `where` (0..1 of its height) and answers the time to the first frame in
// which the rows in view are drawn.
function scrollFrame(where) {
  return new Promise((resolve) => {
    const list = document.querySelector('.file-list')
    const start = performance.now()
    list.scrollTop = (list.scrollHeight - list.clientHeight) * where
    const check = () => {
      const box = list.getBoundingClientRect()
      const mid = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
      const drawn = mid?.closest('.file-row') != null
      const channel = new MessageChannel()
      channel.port1.onmessage = () => (drawn ? resolve(performance.now() - start) : requestAnimationFrame(check))
      channel.port2.postMessage(null)
    }
    requestAnimationFrame(check)
  })
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1]
const countOf = (page) => page.locator('#list-count').textContent()

function report(title, samples) {
  const fmt = (key) => `${median(samples.map((s) => s[key])).toFixed(1)} ms`
  console.log(`${title}, runs: ${samples.length} (median)`)
  console.log(`  answer -> rows present:  ${fmt('present')}`)
  console.log(`  then style + layout:     ${fmt('layout')}`)
  console.log(`  answer -> first frame with the rows in view: ${fmt('painted')}`)
  console.log(`  answer -> ${samples[0].rowsInView} rows in view fully shown (entrance animation): ${fmt('shown')}`)
  console.log(`  rows in the DOM: ${samples[0].rowsInDom}`)
}

try {
  const page = await openPage(browser, app.url)
  await page.setViewportSize({ width: 1024, height: 768 })
  await signIn(page, account.ak, account.sk)
  await waitForRows(page, ['big/', 'rows/'])

  const small = []
  for (let run = 0; run < runs + 1; run++) {
    const measured = page.evaluate(watchRows, `共 ${SMALL} 项`)
    await page.locator('.dir-row[data-key="rows/"]').click()
    const sample = await measured
    if (run > 0) small.push(sample) // the first run warms up
    await page.locator('.up-row').click()
    await waitForRows(page, ['big/', 'rows/'])
  }
  report(`${SMALL} rows, one page`, small)

  const big = []
  const jumps = []
  // Listing ten pages is slow with every row in the page: fewer runs, warmed up by the runs above.
  const bigRuns = Math.max(1, Math.ceil(runs / 2))
  for (let run = 0; run < bigRuns; run++) {
    await page.locator('.dir-row[data-key="big/"]').click()
    for (let loaded = SMALL; loaded < BIG - SMALL; loaded += SMALL) {
      await waitFor(`${loaded} rows`, async () => (await countOf(page)) === `已加载 ${loaded} 项，还有更多`, 30000)
      await page.locator('#load-more').scrollIntoViewIfNeeded()
    }
    await waitFor(`${BIG - SMALL} rows`, async () => (await countOf(page)) === `已加载 ${BIG - SMALL} 项，还有更多`, 30000)
    await page.locator('.file-list').evaluate((e) => e.scrollTo(0, 0))
    await page.waitForTimeout(300)
    const measured = page.evaluate(watchRows, `共 ${BIG} 项`)
    await page.locator('#load-more').scrollIntoViewIfNeeded()
    const sample = await measured
    big.push(sample)
    await page.waitForTimeout(300)
    for (const where of [0.5, 1, 0.25, 0.75]) {
      jumps.push(await page.evaluate(scrollFrame, where))
      await page.waitForTimeout(100)
    }
    await page.locator('.up-row').click()
    await waitForRows(page, ['big/', 'rows/'])
  }
  report(`${BIG} rows, the tenth page`, big)
  console.log(`scroll jump with ${BIG} rows -> first frame with its rows drawn: ${median(jumps).toFixed(1)} ms (median of ${jumps.length})`)
} finally {
  await browser.close()
  await stopProcess(app.child)
  await stopProcess(emu.child)
}
