// The first page of the photo screen on a library of 10,000 photos, in
// Debian's chromium at 1920 CSS px with 3 columns and 30 a page, beside
// vipsthumbnail making the same 30 thumbnails one after another.
//
//   QUILLET_BIN=build/src/quillet node bench/pages/first_page.mjs [photos]
//
// The 30 newest photos are 12-megapixel camera-sized JPEGs; the others are
// small, so that the library is large without a long set-up. The window is
// tall enough to show all 30 cards, so that all 30 are asked for at once.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { performance } from 'node:perf_hooks'

import { watchPictures } from '../../gui/e2e/pages.js'
import { fillLibrary, seconds } from './bench_library.mjs'
import { launchBrowser, startQuillet } from '../../gui/e2e/quillet.js'

const total = Number(process.argv[2] ?? 10_000)
const PAGE = 30
const EDGE = 548

function vipsthumbnails(files, out) {
  fs.mkdirSync(out, { recursive: true })
  const t0 = performance.now()
  for (const [i, f] of files.entries()) {
    execFileSync('vipsthumbnail', ['--size', `${EDGE}x${EDGE}`, f, '-o', path.join(out, `${i}.jpg[Q=95]`)])
  }
  return performance.now() - t0
}

async function drawn(page) {
  await page.waitForFunction(({ count, edge }) => {
    const imgs = [...document.querySelectorAll('img[data-test=thumb]')]
    return imgs.length === count && imgs.every((i) => i.complete && i.naturalWidth > 0 && Math.round(i.getBoundingClientRect().width) === edge)
  }, { count: PAGE, edge: EDGE }, { timeout: 120_000, polling: 'raf' })
}

const quillet = await startQuillet()
let browser
try {
  console.log(`library: ${total} photos, ${PAGE} of them 4000x3000 JPEGs`)
  // The 30 newest make the first page; the editor's benchmark pages past them.
  const kept = (await fillLibrary(quillet, total, PAGE)).slice(0, PAGE)

  const reference = vipsthumbnails(kept, path.join(quillet.dir, 'thumbs'))

  // A browser that runs already, as a window does: its own start is not
  // the pages' to pay. The pages' files are not in the new context's cache.
  browser = await launchBrowser()
  const warm = await browser.newContext()
  await (await warm.newPage()).goto(quillet.origin + '/favicon.svg')
  await warm.close()
  const context = await browser.newContext({ viewport: { width: 1920, height: 6600 } })
  const page = await context.newPage()
  // How each picture was answered on the wire: 200, 304 or 'cache'.
  const { answers } = await watchPictures({ context, page })
  t0 = performance.now()
  await page.goto(quillet.url)
  await drawn(page)
  const first = performance.now() - t0
  const phases = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0]
    const res = performance.getEntriesByType('resource')
    const of = (re) => res.filter((r) => re.test(r.name))
    const pics = of(/\?t=/)
    const list = of(/ListMedias/)
    return {
      pages: nav.loadEventEnd,
      list: list.length ? list[0].responseEnd : 0,
      firstAsked: Math.min(...pics.map((r) => r.startTime)),
      lastAnswered: Math.max(...pics.map((r) => r.responseEnd)),
      now: performance.now(),
    }
  })
  await page.waitForLoadState('networkidle')
  const firstAnswers = answers.splice(0)

  await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
  await page.waitForFunction(() => !document.querySelector('[data-test=attrs]')?.textContent.startsWith('2024'))
  await drawn(page)
  await page.waitForLoadState('networkidle')
  answers.splice(0)
  const mark = await page.evaluate(() => performance.now())
  t0 = performance.now()
  await page.locator('.n-pagination-item', { hasText: /^1$/ }).click()
  await drawn(page)
  const again = performance.now() - t0
  const againPhases = await page.evaluate((mark) => {
    const res = performance.getEntriesByType('resource').filter((r) => r.startTime >= mark)
    const pics = res.filter((r) => r.name.includes('?t='))
    const list = res.find((r) => r.name.includes('ListMedias'))
    return { list: list ? list.responseEnd - mark : 0,
      firstAsked: Math.min(...pics.map((r) => r.startTime)) - mark,
      lastAnswered: Math.max(...pics.map((r) => r.responseEnd)) - mark, now: performance.now() - mark }
  }, mark)
  await page.waitForLoadState('networkidle')
  const againAnswers = answers.splice(0)

  t0 = performance.now()
  await page.reload()
  await drawn(page)
  const reload = performance.now() - t0
  await page.waitForLoadState('networkidle')
  const reloadAnswers = answers.splice(0)

  const made = (list) => list.filter((s) => s === 200).length
  console.log('')
  console.log(`first page of ${PAGE} thumbnails at ${EDGE} px`)
  console.log(`  quillet, address to drawn:         ${seconds(first)}  (${made(firstAnswers)} pictures made)`)
  console.log(`    pages loaded ${seconds(phases.pages)}, first list ${seconds(phases.list)}, ` +
    `pictures asked from ${seconds(phases.firstAsked)}, all answered ${seconds(phases.lastAnswered)}, drawn ${seconds(phases.now)}`)
  console.log(`  vipsthumbnail, one after another:  ${seconds(reference)}  ratio ${(first / reference).toFixed(2)}x`)
  console.log(`the same page visited again`)
  console.log(`  from page 2 back to page 1:        ${seconds(again)}  (${made(againAnswers)} pictures made, ` +
    `${againAnswers.filter((s) => s === 304).length} confirmed unchanged, ${againAnswers.filter((s) => s === 'cache').length} from the cache)`)
  console.log(`    list ${seconds(againPhases.list)}, ` + (Number.isFinite(againPhases.firstAsked)
    ? `pictures asked from ${seconds(againPhases.firstAsked)}, all answered ${seconds(againPhases.lastAnswered)}, `
    : 'no picture asked for (the page still held them), ') + `drawn ${seconds(againPhases.now)}`)
  console.log(`  the address opened again:          ${seconds(reload)}  (${made(reloadAnswers)} pictures made, ` +
    `${reloadAnswers.filter((s) => s === 304).length} confirmed unchanged, ${reloadAnswers.filter((s) => s === 'cache').length} from the cache)`)
} finally {
  await browser?.close()
  await quillet.stop()
}
