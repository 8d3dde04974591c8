// The photo screen in Debian's chromium against the real program on a
// library of photos over several years, months and places.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { background, cards, columns, isDark, isLight, launchBrowser, listCalls, openPages, settle, waitForTheme, watchPictures } from './pages.js'
import { screenshotPath } from './quillet.js'

describe('photo screen', () => {
  let lib, quillet, browser, view, page

  // Opens a year of the tree and waits for its months: the rows below move
  // while it opens, so clicks must wait.
  async function expand(year) {
    const node = page.locator(`[data-test=tree-node][data-dir="${year}"]`)
    if (!/switcher--expanded/.test(await node.locator('.n-tree-node-switcher').getAttribute('class'))) {
      await node.locator('.n-tree-node-switcher').click()
    }
    await page.locator(`[data-test=tree-node][data-dir^="${year}/"]`).first().waitFor()
    await page.waitForTimeout(300)
  }

  before(async () => {
    lib = await startLibrary()
    quillet = lib.quillet
    // Pages of 10, so that 24 photos make 3 pages.
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageSize: 10 })
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  test('opens on Photo, light with 3 columns and pages of 30 until the settings arrive, then theirs', async () => {
    let release
    const held = new Promise((resolve) => (release = resolve))
    view = await openPages(browser, quillet, {
      hold: (p) => p.route('**/api/GetSetting', async (route) => {
        await held
        await route.continue()
      }),
    })
    page = view.page
    await page.waitForURL(/#\/photo$/)
    await page.locator('[data-test=card]').first().waitFor()
    assert.ok(isLight(await background(page)))
    const before = await cards(page)
    assert.equal(before.length, lib.photos)
    assert.equal(columns(before), 3)
    assert.equal(await page.locator('[data-test=tab-photo]').getAttribute('class').then((c) => /active/.test(c)), true)

    release()
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 10)
    await waitForTheme(page, true)
    assert.deepEqual(listCalls(view.calls).map((c) => c.size), [30, 10])
    assert.deepEqual(listCalls(view.calls)[1],
      { page: 1, size: 10, dir: '', order: 'datetime_original desc', type: 'Image', fulltext: '' })
    assert.equal(await page.locator('[data-test=count]').textContent(), `Count: ${lib.photos}`)
    await page.unroute('**/api/GetSetting')
    await settle(page)
    await page.screenshot({ path: screenshotPath('photo-en-dark-first') })
  })

  test('asks for thumbnails at the formula\'s size and only for the cards in view', async () => {
    await settle(page)
    const grid = await page.locator('[data-test=grid] .n-scrollbar-container').first().boundingBox()
    const shown = (await cards(page)).filter((c) => c.y < grid.y + grid.height)
    const asked = new Set(view.media.filter((u) => u.includes('?t=')).map((u) => u.split('?')[0].split('/').pop()))
    const sizes = new Set(view.media.filter((u) => u.includes('?t=')).map((u) => u.split('?t=')[1]))
    assert.deepEqual([...sizes], ['548*548'])
    assert.ok(shown.length >= 3 && shown.length < 10, JSON.stringify(shown))
    // The cards of the first load (pages of 30) and of the second may both
    // have been in view; none below the fold was asked for.
    for (const c of shown) assert.ok(asked.has(c.name), `${c.name} was not asked for`)
    const below = (await cards(page)).filter((c) => c.y >= grid.y + grid.height + 50)
    assert.ok(below.length > 0)
    for (const c of below) assert.ok(!asked.has(c.name), `${c.name} below the fold was asked for`)
    assert.ok((await cards(page)).every((c) => c.width === 548))

    const from = view.media.length
    await page.locator('[data-test=grid] .n-scrollbar-container').first().evaluate((el) => el.scrollTo(0, el.scrollHeight))
    await settle(page)
    const later = view.media.slice(from)
    assert.ok(later.length > 0)
    assert.ok(later.every((u) => u.endsWith('?t=548*548')), later.join('\n'))
  })

  test('a month shows page 1 of its folder, a year all its months, the same folder again reloads', async () => {
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '2')
    await expand('2021')
    let from = view.calls.length
    await page.locator('[data-test=tree-node][data-dir="2021/05"] .n-tree-node-content').click()
    await page.waitForFunction(() => document.querySelector('[data-test=count]')?.textContent === 'Count: 6')
    assert.deepEqual(listCalls(view.calls, from).at(-1), {
      page: 1, size: 10, dir: '2021/05', order: 'datetime_original desc', type: 'Image', fulltext: '' })
    await settle(page)
    let shown = await cards(page)
    assert.equal(shown.length, 6)
    assert.ok(shown.every((c) => c.attrs.startsWith('2021-05-')), JSON.stringify(shown))

    await page.locator('[data-test=tree-node][data-dir="2021"] .n-tree-node-content').click()
    await page.waitForFunction(() => document.querySelector('[data-test=count]')?.textContent === 'Count: 12')
    await settle(page)
    shown = await cards(page)
    assert.equal(shown.length, 10)
    assert.ok(shown.every((c) => c.attrs.startsWith('2021-06-') || c.attrs.startsWith('2021-05-')))

    from = view.calls.length
    await page.locator('[data-test=tree-node][data-dir="2021"] .n-tree-node-content').click()
    await settle(page)
    assert.equal(listCalls(view.calls, from).length, 1)
    assert.equal(await page.locator('.n-tree-node--selected').getAttribute("data-dir"), '2021')

    await page.locator('[data-test=tree-node][data-dir=""] .n-tree-node-content').click()
    await page.waitForFunction((n) => document.querySelector('[data-test=count]')?.textContent === `Count: ${n}`, lib.photos)
  })

  test('"......" stands only behind folders with places, which its tooltip lists', async () => {
    for (const year of ['2022', '2020', '2019']) await expand(year)
    const marked = await page.$$eval('[data-test=tree-node]', (nodes) =>
      nodes.filter((n) => n.querySelector('[data-test=places]')).map((n) => n.dataset.dir))
    assert.deepEqual(marked.sort(), ['2020/12', '2021/05'])
    await page.locator('[data-test=tree-node][data-dir="2020/12"] [data-test=places]').hover()
    const tip = page.locator('.n-tooltip', { hasText: 'Paris' })
    await tip.waitFor()
    assert.equal((await tip.textContent()).trim(), 'Paris, Hangzhou')
    await page.mouse.move(900, 600)
  })

  test('a new search goes to page 1; sorting and paging reload', async () => {
    await page.locator('.n-pagination-item', { hasText: /^3$/ }).click()
    await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '3')
    let from = view.calls.length
    await page.locator('[data-test=fulltext] input').pressSequentially('Canon', { delay: 30 })
    await page.waitForFunction(() => document.querySelector('[data-test=count]')?.textContent === 'Count: 4')
    await settle(page)
    const typed = listCalls(view.calls, from)
    assert.deepEqual(typed.map((c) => c.fulltext), ['C', 'Ca', 'Can', 'Cano', 'Canon'])
    assert.ok(typed.every((c) => c.page === 1), JSON.stringify(typed))
    assert.equal(await page.locator('.n-pagination-item--active').textContent(), '1')
    assert.equal((await cards(page)).length, 4)

    from = view.calls.length
    await page.locator('[data-test=search]').click()
    await settle(page)
    assert.deepEqual(listCalls(view.calls, from), [
      { page: 1, size: 10, dir: '', order: 'datetime_original desc', type: 'Image', fulltext: 'Canon' }])

    await page.locator('[data-test=fulltext] input').fill('')
    await page.locator('[data-test=order]').click()
    from = view.calls.length
    await page.locator('.n-base-select-option', { hasText: 'Ascending' }).click()
    await page.waitForFunction(() => document.querySelector('[data-test=attrs]')?.textContent.startsWith('2019-03-10 09:00:00'))
    assert.equal(listCalls(view.calls, from).at(-1).order, 'datetime_original asc')

    from = view.calls.length
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await page.waitForFunction(() => document.querySelector('[data-test=attrs]')?.textContent.startsWith('2021-05-03'))
    assert.equal(listCalls(view.calls, from).at(-1).page, 2)
    await page.locator('.n-pagination-item', { hasText: /^1$/ }).click()
    await page.locator('[data-test=order]').click()
    await page.locator('.n-base-select-option', { hasText: 'Descending' }).click()
    await settle(page)
  })

  test('a page seen before draws its thumbnails again without a picture made', async () => {
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await settle(page)
    const watch = await watchPictures(view)
    await page.locator('.n-pagination-item', { hasText: /^1$/ }).click()
    await settle(page)
    await watch.stop()
    // Still held by the page, or confirmed unchanged by the program.
    assert.ok(watch.answers.every((s) => s === 304 || s === 'cache'), JSON.stringify(watch.answers))
    const grid = await page.locator('[data-test=grid] .n-scrollbar-container').first().boundingBox()
    const drawn = await page.$$eval('img[data-test=thumb]', (imgs, bottom) =>
      imgs.filter((i) => i.getBoundingClientRect().top < bottom).map((i) => i.complete && i.naturalWidth > 0), grid.y + grid.height)
    assert.ok(drawn.length >= 3 && drawn.every(Boolean), JSON.stringify(drawn))
  })

  test('folding the tree asks for every picture in view at the new size', async () => {
    const from = view.media.length
    await page.locator('[data-test=tree] .n-layout-toggle-button').click()
    await settle(page)
    const later = view.media.slice(from)
    assert.ok(later.length >= 3, later.join('\n'))
    assert.ok(later.every((u) => u.endsWith('?t=615*615')), later.join('\n'))
    assert.ok((await cards(page)).every((c) => c.width === 615))
    await page.screenshot({ path: screenshotPath('photo-en-dark-folded') })
    await page.locator('[data-test=tree] .n-layout-toggle-button').click()
    await settle(page)
  })

  test('switching tabs keeps the page, search text, folder and scroll position', async () => {
    const scroller = page.locator('[data-test=grid] .n-scrollbar-container').first()
    const away = async () => {
      const from = view.calls.length
      await page.locator('[data-test=tab-library]').click()
      await page.waitForURL(/#\/library$/)
      await page.locator('[data-test=tab-photo]').click()
      await page.waitForURL(/#\/photo$/)
      await settle(page)
      assert.deepEqual(listCalls(view.calls, from), [])
    }
    await page.locator('[data-test=fulltext] input').fill('20')
    await settle(page)
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await settle(page)
    await scroller.evaluate((el) => el.scrollTo(0, 300))
    await settle(page)
    await away()
    assert.equal(await page.locator('.n-pagination-item--active').textContent(), '2')
    assert.equal(await page.locator('[data-test=fulltext] input').inputValue(), '20')
    assert.equal(await scroller.evaluate((el) => el.scrollTop), 300)

    await page.locator('[data-test=tree-node][data-dir="2020/12"] .n-tree-node-content').click()
    await page.waitForFunction(() => document.querySelector('[data-test=count]')?.textContent === 'Count: 4')
    await away()
    assert.equal(await page.locator('.n-tree-node--selected').getAttribute('data-dir'), '2020/12')
    assert.equal(await page.locator('[data-test=count]').textContent(), 'Count: 4')

    // Back and forward move the tab too.
    await page.goBack()
    await page.waitForURL(/#\/library$/)
    assert.match(await page.locator('[data-test=tab-library]').getAttribute('class'), /active/)
    await page.goForward()
    await page.waitForURL(/#\/photo$/)
    assert.match(await page.locator('[data-test=tab-photo]').getAttribute('class'), /active/)
    await page.locator('[data-test=fulltext] input').fill('')
    await page.locator('[data-test=tree-node][data-dir=""] .n-tree-node-content').click()
    await page.waitForFunction((n) => document.querySelector('[data-test=count]')?.textContent === `Count: ${n}`, lib.photos)
    await settle(page)
  })

  test('Remove asks first: Cancel changes nothing, Confirm moves the file to the recycle bin', async () => {
    const count = () => quillet.query('select count(*) as n from media')[0].n
    const total = count()
    const [first] = await cards(page)
    const dialog = page.locator('.n-dialog')

    let from = view.calls.length
    await page.locator('[data-test=card]').first().locator('[data-test=remove]').click()
    await dialog.waitFor()
    assert.equal(await dialog.locator('.n-dialog__title').textContent(), 'Warning')
    assert.equal(await dialog.locator('.n-dialog__content').textContent(), 'Are you sure you want to delete?')
    assert.deepEqual(await dialog.locator('.n-dialog__action button').allTextContents(), ['Cancel', 'Confirm'])
    await page.screenshot({ path: screenshotPath('photo-en-dark-remove') })
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settle(page)
    assert.deepEqual(view.calls.slice(from), [])
    assert.equal(count(), total)

    from = view.calls.length
    await page.locator('[data-test=card]').first().locator('[data-test=remove]').click()
    await dialog.locator('button', { hasText: 'Confirm' }).click()
    await page.waitForFunction((n) => document.querySelector('[data-test=count]')?.textContent === `Count: ${n}`, lib.photos - 1)
    // The library's numbers follow too (StatMedias, for the tab shell).
    assert.deepEqual(view.calls.slice(from).map((c) => c.method).filter((m) => m !== 'StatMedias'),
      ['RemoveMedia', 'ListMediaDirs', 'ListMedias'])
    assert.equal(count(), total - 1)
    assert.ok(fs.existsSync(path.join(quillet.storage, 'recyclebin', first.name)))
    assert.equal(quillet.query(`select count(*) as n from media where name = '${first.name}'`)[0].n, 0)
    lib.photos -= 1
  })

  test('saves a copy of a photo byte for byte through the browser\'s download', async () => {
    const [first] = await cards(page)
    const row = quillet.query(`select dir, name from media where name = '${first.name}'`)[0]
    const download = page.waitForEvent('download')
    await page.locator('[data-test=card]').first().locator('[data-test=save]').click()
    const saved = await download
    assert.equal(saved.suggestedFilename(), row.name)
    const copy = path.join(quillet.dir, 'copy.jpg')
    await saved.saveAs(copy)
    assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(path.join(quillet.storage, row.dir, row.name)))
  })

  test('a summary cut short shows whole in a tooltip', async () => {
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageCols: 10 })
    await page.reload()
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
    assert.equal(columns(await cards(page)), 10)
    const line = page.locator('[data-test=attrs]').first()
    const [text, cut] = await line.evaluate((el) => [el.textContent, el.scrollWidth > el.clientWidth])
    assert.ok(cut, text)
    await line.hover()
    const tip = page.locator('.n-tooltip', { hasText: text })
    await tip.waitFor()
    await page.mouse.move(5, 500)
    await tip.waitFor({ state: 'hidden' })
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageCols: 3 })
    await page.reload()
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
  })

  test('an error of the program shows bottom right, in the current theme', async () => {
    // The file is gone on purpose: the program refuses to hand it out.
    view.allowErrors(/status of 404/)
    const [first] = await cards(page)
    const row = quillet.query(`select dir, name from media where name = '${first.name}'`)[0]
    fs.rmSync(path.join(quillet.storage, row.dir, row.name))
    await page.locator('[data-test=card]').first().locator('[data-test=save]').click()
    const message = page.locator('.n-message', { hasText: 'This file is not in the library' })
    await message.waitFor()
    const box = await message.boundingBox()
    assert.ok(box.x + box.width > 1920 - 80 && box.y + box.height > 1080 - 120, JSON.stringify(box))
    const color = await message.evaluate((el) => getComputedStyle(el).backgroundColor)
    const [r, g, b] = color.match(/\d+/g).map(Number)
    assert.ok(r + g + b < 300, color) // light theme: white
    await page.waitForTimeout(400) // the message fades in
    await page.screenshot({ path: screenshotPath('photo-en-dark-error') })
    assert.deepEqual(view.errors, [])
  })
})
