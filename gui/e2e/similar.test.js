// The look-alike screen in Debian's chromium against the real program: a
// near-duplicate pair among unrelated photos, the threshold, removal of
// one of the pair, and the editor opened from a card.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { cards, launchBrowser, openPages, screenMethods, settle } from './pages.js'
import { makePhotos, screenshotPath, startQuillet } from './quillet.js'

// A library of `photos(folder)` imported from a folder of the home, and the
// pages opened on the look-alikes.
async function openSimilar(photos) {
  const quillet = await startQuillet()
  const folder = path.join(quillet.home, 'camera')
  makePhotos(photos(folder))
  await quillet.call('ImportMedias', folder)
  const browser = await launchBrowser()
  const view = await openPages(browser, quillet)
  const page = view.page
  await page.locator('[data-test=tab-similar]').click()
  await page.waitForURL(/#\/similar$/)
  await settle(page)
  return { quillet, browser, view, page }
}

describe('look-alike photos', () => {
  let quillet, browser, view, page

  const count = () => page.locator('[data-test=count]').textContent()
  const similarCalls = (from) => view.calls.slice(from).filter((c) => c.method === 'ListSimilarMedias').map((c) => c.args[0])

  before(async () => {
    // The pair: one picture at two sizes (other bytes, one look).
    ;({ quillet, browser, view, page } = await openSimilar((folder) => [
      { file: path.join(folder, 'pair-large.jpg'), taken: '2021:05:01 10:00:00', pattern: 'mandelbrot', size: '640x480' },
      { file: path.join(folder, 'pair-small.jpg'), taken: '2021:05:01 10:00:05', pattern: 'mandelbrot', size: '600x450' },
      { file: path.join(folder, 'bars.jpg'), taken: '2021:05:02 10:00:00', pattern: 'smptebars', size: '640x480' },
      { file: path.join(folder, 'test.jpg'), taken: '2021:05:03 10:00:00', pattern: 'testsrc', size: '640x480' },
      { file: path.join(folder, 'rgb.jpg'), taken: '2021:05:04 10:00:00', pattern: 'rgbtestsrc', size: '640x480' },
    ]))
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('lists the near-duplicate pair at threshold 10 and no unrelated photo', async () => {
    assert.deepEqual(similarCalls(0)[0], { page: 1, size: 30, threshold: 10 })
    assert.equal(await count(), 'Count: 2')
    const shown = await cards(page)
    assert.equal(shown.length, 2)
    const pair = quillet.query("select name from media where datetime_original like '2021-05-01%'").map((r) => r.name)
    assert.deepEqual(shown.map((c) => c.name).sort(), pair.sort())
    // No tree: the thumbnails take the window's width.
    assert.ok(shown.every((c) => c.width === 615), JSON.stringify(shown))
    for (const c of shown) assert.ok(view.media.some((u) => u.endsWith(`${c.name}?t=615*615`)), c.name)
    await page.screenshot({ path: screenshotPath('similar-en-dark-pair') })
  })

  test('a higher threshold reloads the same page and keeps or raises the count; the box keeps to 1-20', async () => {
    const from = view.calls.length
    const box = page.locator('[data-test=threshold] input')
    await box.selectText()
    await box.pressSequentially('15')
    await settle(page)
    assert.deepEqual(similarCalls(from).at(-1), { page: 1, size: 30, threshold: 15 })
    assert.ok(Number((await count()).split(': ')[1]) >= 2)
    for (const [typed, kept] of [['25', '20'], ['0', '1']]) {
      await box.fill(typed)
      await box.blur()
      assert.equal(await box.inputValue(), kept)
    }
    await box.fill('10')
    await box.blur()
    await settle(page)
    assert.equal(await count(), 'Count: 2')
  })

  test('opens a card in the editor, and removing one of the pair drops its twin', async () => {
    await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
    const editor = page.locator('[data-test=photo-edit]')
    await editor.waitFor()
    assert.equal(await editor.locator('[data-test=position]').textContent(), '1/2')
    await page.keyboard.press('Escape')
    await editor.waitFor({ state: 'detached' })

    const [first] = await cards(page)
    const from = view.calls.length
    await page.locator('[data-test=card]').first().locator('[data-test=remove]').click()
    await page.locator('.n-dialog button', { hasText: 'Confirm' }).click()
    await page.waitForFunction(() => document.querySelector('[data-test=count]')?.textContent === 'Count: 0')
    assert.deepEqual(screenMethods(view.calls, from), ['RemoveSimilarMedia', 'ListSimilarMedias'])
    assert.equal(quillet.query(`select count(*) as n from media where name = '${first.name}'`)[0].n, 0)
    assert.equal((await cards(page)).length, 0)
    assert.deepEqual(view.errors, [])
  })
})

describe('look-alike groups', () => {
  let quillet, browser, view, page

  before(async () => {
    // Two groups of one picture at two sizes each, and one photo alone.
    ;({ quillet, browser, view, page } = await openSimilar((folder) => [
      { file: path.join(folder, 'm-large.jpg'), taken: '2021:05:01 10:00:00', pattern: 'mandelbrot', size: '640x480' },
      { file: path.join(folder, 'm-small.jpg'), taken: '2021:05:01 10:00:05', pattern: 'mandelbrot', size: '600x450' },
      { file: path.join(folder, 't-large.jpg'), taken: '2021:06:01 10:00:00', pattern: 'testsrc2', size: '640x480' },
      { file: path.join(folder, 't-small.jpg'), taken: '2021:06:01 10:00:05', pattern: 'testsrc2', size: '600x450' },
      { file: path.join(folder, 'bars.jpg'), taken: '2021:05:02 10:00:00', pattern: 'smptebars', size: '640x480' },
    ]))
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  // The look-alikes' cards: the photo screen's, met on the way, may be
  // there still while the pages change screens.
  const groupCard = '[data-test=card][data-group]'

  // The pages start on the photos: back to the look-alikes.
  async function reopen() {
    await page.reload()
    await page.locator('[data-test=tab-similar]').click()
    await page.waitForURL(/#\/similar$/)
    await page.locator(groupCard).first().waitFor()
  }

  const shownGroups = () => page.$$eval(groupCard, (els) => els.map((el) => ({
    group: el.dataset.group,
    tone: el.dataset.tone,
    label: el.querySelector('[data-test=group-label]')?.textContent ?? '',
    name: el.querySelector('img')?.getAttribute('alt'),
  })))

  test('each group stands apart: its own tint and its number on its first card, at any column count', async () => {
    for (const cols of [3, 1, 2, 5]) {
      await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageCols: cols })
      await reopen()
      await settle(page)
      const shown = await shownGroups()
      assert.equal(shown.length, 4)
      assert.deepEqual(shown.map((c) => c.tone), ['0', '0', '1', '1'])
      assert.deepEqual(shown.map((c) => c.label), ['Group 1', '', 'Group 2', ''])
      // The larger of each pair is kept first.
      const width = (name) => quillet.query(`select width from media where name = '${name}'`)[0].width
      assert.deepEqual(shown.map((c) => Number(width(c.name))), [640, 600, 640, 600])
      const [first, third] = await Promise.all([0, 2].map((i) => page.locator(groupCard).nth(i)
        .evaluate((el) => getComputedStyle(el).backgroundColor)))
      assert.notEqual(first, third)
    }
    for (const [locale, theme, label] of [['en-US', 'dark', 'Group 1'], ['en-US', 'light', 'Group 1'],
      ['zh-CN', 'light', '第 1 组'], ['zh-CN', 'dark', '第 1 组']]) {
      await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageCols: 3, locale, theme })
      await reopen()
      await settle(page)
      assert.equal((await shownGroups())[0].label, label)
      await page.screenshot({ path: screenshotPath(`similar-${locale.slice(0, 2)}-${theme}-groups`) })
    }
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale: 'en-US', theme: 'dark' })
  })

  test('a new threshold shows page 1 of its answer', async () => {
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageSize: 2 })
    await reopen()
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '2')
    const from = view.calls.length
    const box = page.locator('[data-test=threshold] input')
    await box.fill('12')
    await box.blur()
    await settle(page)
    assert.equal(await page.locator('.n-pagination-item--active').textContent(), '1')
    const asked = view.calls.slice(from).filter((c) => c.method === 'ListSimilarMedias').map((c) => c.args[0])
    assert.ok(asked.length > 0 && asked.every((c) => c.page === 1), JSON.stringify(asked))
    assert.equal((await shownGroups()).length, 2)
  })
})
