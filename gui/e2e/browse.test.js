// Browsing the photo, video and look-alike screens in Debian's chromium
// against the real program, at 1920x1080 and 1366x768: the pages and the
// folder tree follow the records as they change, new conditions start
// from page 1, and the grid stays usable at any number of columns.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { cards, launchBrowser, listCalls, openPages, setSettings, settle, SMALL, VIEWPORT } from './pages.js'
import { makePhotos, makeVideo, screenshotPath, startQuillet } from './quillet.js'

const activePage = (page) => page.locator('.n-pagination-item--active').textContent()
const waitCount = (page, n) =>
  page.waitForFunction((n) => document.querySelector('[data-test=count]')?.textContent.endsWith(`: ${n}`), n)
const scroller = (page) => page.locator('[data-test=grid] .n-scrollbar-container').first()
const selectedDir = (page) => page.locator('.n-tree-node--selected').getAttribute('data-dir')

async function expand(page, year) {
  const node = page.locator(`[data-test=tree-node][data-dir="${year}"]`)
  if (!/switcher--expanded/.test(await node.locator('.n-tree-node-switcher').getAttribute('class'))) {
    await node.locator('.n-tree-node-switcher').click()
  }
  await page.locator(`[data-test=tree-node][data-dir^="${year}/"]`).first().waitFor()
  await page.waitForTimeout(300)
}

async function tab(page, name) {
  await page.locator(`[data-test=tab-${name}]`).click()
  await page.waitForURL(new RegExp(`#/${name}$`))
  await settle(page)
}

describe('browsing', () => {
  let lib, quillet, browser, view, page
  let made = 0

  // New photos in a folder of the home folder, imported by the program as
  // another part of the pages would.
  async function importPhotos(taken, n, pattern = 'testsrc') {
    const folder = path.join(quillet.home, `more-${made++}`)
    makePhotos(Array.from({ length: n }, (_, i) => ({
      file: path.join(folder, `NEW_${made}_${i}.jpg`),
      taken: taken.replace(/:(\d\d)$/, (_, s) => `:${String(Number(s) + i).padStart(2, '0')}`),
      pattern,
    })))
    await quillet.call('ImportMedias', folder)
  }

  before(async () => {
    lib = await startLibrary()
    quillet = lib.quillet
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageSize: 10 })
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  test('a new search, sort or folder shows page 1 of its answer', async () => {
    for (const change of [
      async () => page.locator('[data-test=fulltext] input').pressSequentially('nikon', { delay: 20 }),
      async () => {
        await page.locator('[data-test=order]').click()
        await page.locator('.n-base-select-option', { hasText: 'Ascending' }).click()
      },
      async () => {
        await expand(page, '2021')
        await page.locator('[data-test=tree-node][data-dir="2021/06"] .n-tree-node-content').click()
      },
    ]) {
      await page.locator('.n-pagination-item', { hasText: /^3$/ }).click()
      await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '3')
      const from = view.calls.length
      await change()
      await settle(page)
      assert.equal(await activePage(page), '1')
      assert.ok(listCalls(view.calls, from).every((c) => c.page === 1), JSON.stringify(listCalls(view.calls, from)))
      assert.ok((await cards(page)).length > 0)
      // Back to all photos, newest first, page 1.
      await page.locator('[data-test=fulltext] input').fill('')
      await page.locator('[data-test=tree-node][data-dir=""] .n-tree-node-content').click()
      await settle(page)
    }
    assert.equal(await page.locator('[data-test=count]').textContent(), `Count: ${lib.photos}`)
    assert.equal((await cards(page))[0].attrs.slice(0, 10), '2019-03-10')
    await page.locator('[data-test=order]').click()
    await page.locator('.n-base-select-option', { hasText: 'Descending' }).click()
    await settle(page)
  })

  test('an import shows at once on the page shown, with its new folder in the tree; page, search and scroll stay', async () => {
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await settle(page)
    await page.locator('[data-test=fulltext] input').fill('20')
    await settle(page)
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await settle(page)
    await scroller(page).evaluate((el) => el.scrollTo(0, 250))
    await settle(page)
    const before = await cards(page)

    await importPhotos('2018:07:01 10:00:00', 2)
    lib.photos += 2
    await waitCount(page, lib.photos)
    await page.locator('[data-test=tree-node][data-dir="2018"]').waitFor()
    await settle(page)
    assert.equal(await activePage(page), '2')
    assert.equal(await page.locator('[data-test=fulltext] input').inputValue(), '20')
    assert.equal(await scroller(page).evaluate((el) => el.scrollTop), 250)
    // Newest first: the two new photos are the oldest, page 2 moved by none.
    assert.deepEqual((await cards(page)).map((c) => c.name), before.map((c) => c.name))
    await page.locator('[data-test=fulltext] input').fill('')
    await settle(page)
  })

  test('a removal empties the folder shown: All is chosen; a page past the end shows the last page', async () => {
    await expand(page, '2018')
    await page.locator('[data-test=tree-node][data-dir="2018/07"] .n-tree-node-content').click()
    await waitCount(page, 2)
    for (const { id } of quillet.query("select id from media where dir = '2018/07'")) await quillet.call('RemoveMedia', id)
    lib.photos -= 2
    await waitCount(page, lib.photos)
    await settle(page)
    assert.equal(await selectedDir(page), '')
    assert.equal(await page.locator('[data-test=tree-node][data-dir="2018"]').count(), 0)

    // Page 3 of 24 holds 4; with the 5 of 2022 gone, page 3 is past the end.
    await page.locator('.n-pagination-item', { hasText: /^3$/ }).click()
    await settle(page)
    const last = quillet.query("select id from media where type = 'Image' and dir = '2022/01'")
    assert.equal(last.length, 5)
    for (const { id } of last) await quillet.call('RemoveMedia', id)
    lib.photos -= 5
    await waitCount(page, lib.photos)
    await settle(page)
    assert.equal(await activePage(page), '2')
    assert.equal((await cards(page)).length, lib.photos - 10)
  })

  test('addresses reset and found again show in the open editor without a search', async () => {
    await expand(page, '2021')
    await page.locator('[data-test=tree-node][data-dir="2021/05"] .n-tree-node-content').click()
    await waitCount(page, 6)
    await settle(page)
    // Newest first: the first two of 2021/05 have no position, the last two are in Beijing.
    await page.locator('[data-test=card]').nth(5).locator('[data-test=open]').click()
    const addr = page.locator('[data-test=photo-edit] [data-test=addr]')
    await page.waitForFunction(() => /Beijing/.test(document.querySelector('[data-test=photo-edit] [data-test=addr]')?.textContent))
    await quillet.call('ResetMediaLocations')
    await page.waitForFunction(() => document.querySelector('[data-test=photo-edit] [data-test=addr]')?.textContent === '')
    await quillet.call('UpdateMediaLocations')
    await page.waitForFunction(() => /Beijing/.test(document.querySelector('[data-test=photo-edit] [data-test=addr]')?.textContent))
    assert.match(await addr.textContent(), /Beijing/)
    await page.keyboard.press('Escape')
    await page.locator('[data-test=photo-edit]').waitFor({ state: 'detached' })
    await page.locator('[data-test=tree-node][data-dir=""] .n-tree-node-content').click()
    await waitCount(page, lib.photos)
  })

  test('a screen kept away reloads once shown again; the look-alike screen follows imports too', async () => {
    await tab(page, 'video')
    await waitCount(page, lib.videos)
    await tab(page, 'similar')
    await page.locator('[data-test=count]').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-test=search]')?.classList.contains('n-button--loading') === false)
    await settle(page)
    const similarBefore = await page.locator('[data-test=count]').textContent()
    await tab(page, 'photo')

    const folder = path.join(quillet.home, 'more-videos')
    makeVideo(path.join(folder, 'VID_new.mp4'), '2017-01-01T10:00:00Z')
    await quillet.call('ImportMedias', folder)
    lib.videos += 1
    await tab(page, 'video')
    await waitCount(page, lib.videos)
    await page.locator('[data-test=tree-node][data-dir="2017"]').waitFor()

    await tab(page, 'similar')
    assert.equal(await page.locator('[data-test=count]').textContent(), similarBefore)
    // A pair of one picture at two sizes.
    const pair = path.join(quillet.home, 'pair')
    makePhotos([
      { file: path.join(pair, 'a.jpg'), taken: '2016:01:01 10:00:00', pattern: 'mandelbrot', size: '640x480' },
      { file: path.join(pair, 'b.jpg'), taken: '2016:01:01 10:00:05', pattern: 'mandelbrot', size: '600x450' },
    ])
    await quillet.call('ImportMedias', pair)
    lib.photos += 2
    // The pair joins the look-alikes (with any older photo of the same picture).
    const [before] = similarBefore.match(/\d+/).map(Number)
    await page.waitForFunction((n) => Number(document.querySelector('[data-test=count]')?.textContent.match(/\d+/)[0]) >= n,
      before + 2)
    await tab(page, 'photo')
    await waitCount(page, lib.photos)
  })

  test('the places of a folder read as a list in either language', async () => {
    for (const [locale, joined] of [['zh-CN', 'Paris、Hangzhou'], ['en-US', 'Paris, Hangzhou']]) {
      await setSettings(view, quillet, { locale })
      await tab(page, 'photo')
      await expand(page, '2020')
      await page.locator('[data-test=tree-node][data-dir="2020/12"] [data-test=places]').hover()
      const tip = page.locator('.n-tooltip', { hasText: 'Paris' })
      await tip.waitFor().catch(async (e) => {
        await page.screenshot({ path: screenshotPath(`failed-places-${locale}`) })
        throw e
      })
      assert.equal((await tip.textContent()).trim(), joined)
      await page.mouse.move(900, 600)
    }
  })

  test('the screens in either language and theme, for a person to look at', async () => {
    for (const viewport of [VIEWPORT, SMALL]) {
      const at = `${viewport.width}x${viewport.height}`
      const other = await openPages(browser, quillet, { viewport })
      const p = other.page
      try {
        for (const [locale, theme] of [['en-US', 'dark'], ['en-US', 'light'], ['zh-CN', 'light'], ['zh-CN', 'dark']]) {
          const lang = locale.slice(0, 2)
          await setSettings(other, quillet, { locale, theme })
          await tab(p, 'photo')
          await expand(p, '2020')
          await scroller(p).evaluate((el) => el.scrollTo(0, el.scrollHeight))
          await p.locator('[data-test=back-top]').waitFor()
          await p.locator('[data-test=tree-node][data-dir="2020/12"] [data-test=places]').hover()
          await p.locator('.n-tooltip', { hasText: 'Paris' }).waitFor()
          await p.screenshot({ path: screenshotPath(`photo-${lang}-${theme}-${at}`) })
          await p.mouse.move(5, viewport.height - 5)
          await tab(p, 'video')
          await p.locator('[data-test=card]').first().locator('[data-test=open]').click()
          await p.locator('[data-test=video-edit]').waitFor()
          await p.waitForTimeout(400)
          await p.screenshot({ path: screenshotPath(`video-${lang}-${theme}-${at}-panel`) })
          const type = await p.locator('[data-test=video-edit] .n-form-item', { hasText: lang === 'en' ? 'Type' : '类型' })
            .locator('.n-form-item-blank').textContent()
          assert.equal(type.trim(), lang === 'en' ? 'Video' : '视频')
          await p.locator('[data-test=video-edit] [data-test=close]').click()
          await p.locator('[data-test=video-edit]').waitFor({ state: 'detached' })
          await tab(p, 'photo')
        }
      } finally {
        await setSettings(other, quillet, { locale: 'en-US', theme: 'dark' })
        await other.close()
      }
    }
  })

  for (const viewport of [VIEWPORT, SMALL]) {
    const at = `${viewport.width}x${viewport.height}`

    test(`at ${at}, back to top shows once scrolled and takes the grid to its top, on every screen`, async () => {
      const small = await openPages(browser, quillet, { viewport })
      try {
        await setSettings(small, quillet, { pageCols: 1, locale: 'en-US' })
        for (const name of ['photo', 'video', 'similar']) {
          await tab(small.page, name)
          const p = small.page
          const grid = scroller(p)
          assert.equal(await p.locator('[data-test=back-top]').count(), 0)
          await grid.evaluate((el) => el.scrollTo(0, Math.min(el.scrollHeight - el.clientHeight, 2000)))
          const button = p.locator('[data-test=back-top]')
          await button.waitFor()
          const box = await button.boundingBox()
          assert.ok(box.x + box.width <= viewport.width && box.y + box.height <= viewport.height, JSON.stringify(box))
          assert.equal(await button.getAttribute('aria-label'), 'Back to top')
          await button.click()
          await p.waitForFunction(() => document.querySelector('[data-test=grid] .n-scrollbar-container').scrollTop === 0)
          await button.waitFor({ state: 'detached' })
        }
      } finally {
        await setSettings(small, quillet, { pageCols: 3 })
        await small.close()
      }
    })

    test(`at ${at}, many columns give way to cards wide enough for their buttons and caption`, async () => {
      const small = await openPages(browser, quillet, { viewport })
      const p = small.page
      try {
        await setSettings(small, quillet, { pageCols: 14, locale: 'en-US' })
        for (const folded of [false, true]) {
          const toggle = p.locator('[data-test=tree] .n-layout-toggle-button')
          if (folded) {
            assert.equal(await toggle.getAttribute('aria-label'), 'Hide folders')
            await toggle.click()
            await settle(p)
            const handle = await toggle.boundingBox()
            assert.ok(handle.x >= 0 && handle.width > 0, JSON.stringify(handle))
            assert.equal(await toggle.getAttribute('aria-label'), 'Show folders')
          }
          const shown = await cards(p)
          const cols = new Set(shown.map((c) => c.x)).size
          assert.ok(cols < 14 && cols >= 5, `${cols} columns`)
          const widths = await p.$$eval('[data-test=card]', (els) => els.map((el) => {
            const buttons = [...el.querySelectorAll('button')].map((b) => b.getBoundingClientRect())
            return {
              card: el.getBoundingClientRect().width,
              rows: new Set(buttons.map((b) => Math.round(b.top))).size,
              inside: buttons.every((b) => b.left >= el.getBoundingClientRect().left && b.right <= el.getBoundingClientRect().right),
            }
          }))
          assert.ok(widths.every((w) => w.card >= 160 && w.rows === 1 && w.inside), JSON.stringify(widths.slice(0, 3)))
          // The thumbnails follow the columns drawn.
          assert.ok(shown.every((c) => c.width === shown[0].width))
          await p.screenshot({ path: screenshotPath(`photo-en-dark-${at}-many-columns${folded ? '-folded' : ''}`) })
        }
        // Each icon button names itself, in either language.
        for (const [locale, open] of [['en-US', 'Open'], ['zh-CN', '打开']]) {
          await setSettings(small, quillet, { locale })
          const button = p.locator('[data-test=card]').first().locator('[data-test=open]')
          assert.equal(await button.getAttribute('aria-label'), open)
          await button.hover()
          await p.locator('.n-tooltip', { hasText: open }).waitFor()
          await p.mouse.move(5, viewport.height - 5)
        }
      } finally {
        await setSettings(small, quillet, { pageCols: 3, locale: 'en-US' })
        await small.close()
      }
    })
  }
})

describe('pictures of their own size', () => {
  let quillet, browser, view, page

  before(async () => {
    quillet = await startQuillet()
    const folder = path.join(quillet.home, 'camera')
    makePhotos([
      { file: path.join(folder, 'tiny.jpg'), taken: '2021:05:01 10:00:00', pattern: 'testsrc', size: '75x100' },
    ])
    // A video without a picture: sound only.
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
      '-c:a', 'aac', '-metadata', 'creation_time=2021-05-02T10:00:00Z', path.join(folder, 'sound.mp4')])
    makeVideo(path.join(folder, 'moving.mp4'), '2021-05-03T10:00:00Z')
    await quillet.call('ImportMedias', folder)
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('a photo smaller than its card or the editor shows at its own size', async () => {
    const thumb = page.locator('img[data-test=thumb]').first()
    await page.waitForFunction(() => document.querySelector('img[data-test=thumb]')?.naturalWidth > 0)
    assert.deepEqual(await thumb.evaluate((i) => [i.naturalWidth, i.naturalHeight]), [75, 100])
    // What is drawn, measured on the screen: the pattern's box within the cell.
    const file = screenshotPath('photo-en-dark-tiny-card')
    await thumb.screenshot({ path: file })
    const corner = execFileSync('vips', ['getpoint', file, '0', '0']).toString().trim().split(/\s+/).slice(0, 3)
    const [, , width, height] = execFileSync('vips', ['find_trim', file, '--threshold', '30', '--background', corner.join(' ')])
      .toString().trim().split(/\s+/).map(Number)
    assert.ok(Math.abs(width - 75) <= 2 && Math.abs(height - 100) <= 2, `${width}x${height}`)

    await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
    const img = page.locator('[data-test=photo-edit] .iiz__img')
    await page.waitForFunction(() => document.querySelector('[data-test=photo-edit] .iiz__img')?.naturalWidth > 0)
    const box = await img.boundingBox()
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [75, 100])
    await page.keyboard.press('Escape')
    await page.locator('[data-test=photo-edit]').waitFor({ state: 'detached' })
  })

  test('a video without a picture shows a placeholder, and its sound still plays', async () => {
    // The program has no frame to give for the sound-only file: its
    // poster's request fails, as the placeholder expects.
    const sound = quillet.query("select name from media where datetime_original like '2021-05-02%'")[0].name
    view.allowErrors(new RegExp(`${sound}\\?t`))
    await tab(page, 'video')
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 2)
    const placeholders = page.locator('[data-test=no-picture]')
    await placeholders.first().waitFor()
    assert.equal(await placeholders.count(), 1)
    const card = page.locator('[data-test=card]', { has: placeholders })
    assert.ok((await card.locator('[data-test=player]').getAttribute('src')).endsWith(sound))
    // Its sound plays all the same.
    await card.locator('[data-test=player]').evaluate((v) => ((v.muted = true), v.play()))
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test=player]')].some((v) => v.currentTime > 0.2))
    await page.screenshot({ path: screenshotPath('video-en-dark-no-picture') })
  })
})
