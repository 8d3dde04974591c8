// What the pages' tests share: a browser page on the program at a fixed
// window size, the calls the pages make, and the grid as the user sees it.
import { launchBrowser, watchPageErrors } from './quillet.js'

export const VIEWPORT = { width: 1920, height: 1080 }
/** The smaller window the layout must also fit. */
export const SMALL = { width: 1366, height: 768 }

// A new page on the program, its calls recorded in `calls` as
// { method, args } and its media requests in `media` as URLs. Any error on
// it fails the running test (quillet.js), unless `allowErrors(pattern)`
// was called for it first.
export async function openPages(browser, quillet, { locale = 'en-US', hold, viewport = VIEWPORT } = {}) {
  const context = await browser.newContext({ viewport, locale, acceptDownloads: true })
  const page = await context.newPage()
  const calls = []
  const media = []
  const streams = []
  const { errors, allow } = watchPageErrors(page)
  page.on('request', (req) => {
    const url = new URL(req.url())
    if (url.pathname === '/api/events') streams.push(url.pathname)
    if (url.pathname.startsWith('/api/') && req.method() === 'POST') {
      calls.push({ method: url.pathname.slice(5), args: req.postDataJSON() })
    } else if (/\.(jpe?g|png|mp4|mov)$/i.test(url.pathname)) {
      media.push(url.pathname + url.search)
    }
  })
  if (hold) await hold(page)
  await page.goto(quillet.url)
  return { context, page, calls, media, errors, streams, allowErrors: allow, close: () => context.close() }
}

/**
 * Records how each picture request is answered on the wire from now on:
 * 200 (made by the program), 304 (confirmed unchanged) or 'cache' (never
 * sent). The browser itself reports a revalidated answer as a 200.
 */
export async function watchPictures(view) {
  const answers = []
  const cdp = await view.context.newCDPSession(view.page)
  await cdp.send('Network.enable')
  const pending = new Map()
  cdp.on('Network.requestWillBeSent', (e) => {
    if (e.request.url.includes('?t=')) pending.set(e.requestId, 'cache')
  })
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    if (pending.has(e.requestId)) pending.set(e.requestId, e.statusCode)
  })
  cdp.on('Network.loadingFinished', (e) => {
    if (!pending.has(e.requestId)) return
    answers.push(pending.get(e.requestId))
    pending.delete(e.requestId)
  })
  return { answers, stop: () => cdp.detach() }
}

// The methods a screen called since `from`, less the library's numbers
// (StatMedias), which the pages ask again after every change of records
// whichever screen is shown.
export function screenMethods(calls, from = 0) {
  return calls.slice(from).map((c) => c.method).filter((m) => m !== 'StatMedias')
}

/** The conditions of every ListMedias call made since `from`. */
export function listCalls(calls, from = 0) {
  return calls.slice(from).filter((c) => c.method === 'ListMedias').map((c) => c.args[0])
}

/** Waits until no call or picture has been asked for `quiet` ms. */
export async function settle(page, quiet = 400) {
  await page.waitForLoadState('networkidle')
  await page.waitForTimeout(quiet)
}

/** The cards of the grid shown: the picture's name, its place and width. */
export async function cards(page) {
  return page.$$eval('[data-test=grid] [data-test=card]', (els) =>
    els.filter((el) => el.offsetParent !== null).map((el) => {
      const picture = el.querySelector('img[data-test=thumb], video')
      const r = el.getBoundingClientRect()
      return {
        attrs: el.querySelector('[data-test=attrs]')?.textContent.trim(),
        x: Math.round(r.x),
        y: Math.round(r.y),
        name: picture?.getAttribute('alt') ?? picture?.getAttribute('src')?.split('/').pop(),
        width: picture ? Math.round(picture.getBoundingClientRect().width) : 0,
      }
    }))
}

/** Stores `changes` in the settings (language, theme, columns, page size), then reloads the pages. */
export async function setSettings(view, quillet, changes) {
  await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), ...changes })
  await view.page.reload()
  await settle(view.page)
}

/** The number of columns the cards stand in. */
export function columns(list) {
  return new Set(list.map((c) => c.x)).size
}

/** The body's background colour as [r, g, b]. */
export async function background(page) {
  const rgb = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
  return rgb.match(/\d+/g).slice(0, 3).map(Number)
}

/** Waits until the body's colours have turned (they fade) to the dark or light theme. */
export async function waitForTheme(page, dark) {
  await page.waitForFunction((dark) => {
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number)
    return dark ? r + g + b < 150 : r + g + b > 600
  }, dark)
}

export const isDark = ([r, g, b]) => r + g + b < 150
export const isLight = ([r, g, b]) => r + g + b > 600

export { launchBrowser }
