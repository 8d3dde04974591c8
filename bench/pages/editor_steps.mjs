// The photo editor on a library of 10,000 photos, in Debian's chromium at
// 1920 x 1080: steps with the Right arrow key from one 12-megapixel photo
// to the next until the shown picture is drawn, within a page and across
// a page boundary, and whether the full file was fetched.
//
//   QUILLET_BIN=build/src/quillet node bench/pages/editor_steps.mjs [photos]
import { performance } from 'node:perf_hooks'

import { launchBrowser, startQuillet } from '../../gui/e2e/quillet.js'
import { fillLibrary, seconds } from './bench_library.mjs'

const total = Number(process.argv[2] ?? 10_000)
const PAGE = 30
const CAMERAS = 45 // the first page and half the second

// Waits until the editor shows `position` with its picture drawn.
async function shown(page, position) {
  await page.waitForFunction((position) => {
    const at = document.querySelector('[data-test=photo-edit] [data-test=position]')?.textContent
    const img = document.querySelector('[data-test=photo-edit] [data-test=picture] img')
    return at === position && img?.complete && img.naturalWidth > 0
  }, position, { timeout: 60_000, polling: 'raf' })
}

const quillet = await startQuillet()
let browser
try {
  console.log(`library: ${total} photos, the newest ${CAMERAS} of them 4000x3000 JPEGs, ${PAGE} a page`)
  await fillLibrary(quillet, total, CAMERAS)
  browser = await launchBrowser()
  const page = await (await browser.newContext({ viewport: { width: 1920, height: 1080 } })).newPage()
  const files = []
  page.on('request', (req) => {
    const url = new URL(req.url())
    if (/\.jpg$/i.test(url.pathname) && url.search === '') files.push(url.pathname)
  })
  await page.goto(quillet.url)
  await page.locator('[data-test=card]').first().waitFor()
  await page.waitForLoadState('networkidle')
  await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
  // The pointer leaves the picture: entering it fetches the full file.
  await page.mouse.move(1900, 5)
  await shown(page, `1/${total}`)
  await page.waitForLoadState('networkidle')

  // A person looks at each photo before the next step; the editor fetches
  // the neighbours meanwhile. Steps pressed back to back measure the
  // picture made while the user waits.
  async function walk(from, count, pause) {
    const steps = []
    for (let n = from + 1; n <= from + count; n++) {
      if (pause) await page.waitForTimeout(pause)
      const t0 = performance.now()
      await page.keyboard.press('ArrowRight')
      await shown(page, `${n}/${total}`)
      steps.push({ to: n, ms: performance.now() - t0 })
    }
    return steps
  }
  const report = (label, steps) => {
    const within = steps.filter((s) => (s.to - 1) % PAGE !== 0).map((s) => s.ms).sort((a, b) => a - b)
    const across = steps.filter((s) => (s.to - 1) % PAGE === 0).map((s) => seconds(s.ms))
    console.log(`  ${label}: median ${seconds(within[Math.floor(within.length / 2)])}, ` +
      `slowest ${seconds(within.at(-1))} (${within.length} steps)` + (across.length ? `; across a page ${across.join(', ')}` : ''))
  }
  // Each photo is visited once: the back-to-back walk first, the looking
  // one on from there, across the page boundary.
  const hurried = await walk(1, 12, 0)
  const looked = await walk(13, PAGE + 8 - 13, 600)
  console.log('')
  console.log(`a step to the next photo until drawn at the free area's size (1520 x 1035)`)
  report('pressed back to back ', hurried)
  report('after a look of 0.6 s', looked)
  console.log(`  full files fetched:   ${files.length} (the zoom was never used)`)
} finally {
  await browser?.close()
  await quillet.stop()
}
