// Editing a photo's date and position in Debian's chromium against the
// real program: the arrow keys belong to the text boxes while one has the
// focus, unsaved edits ask before they are left behind, a save says where
// its copy went and shows it on request, and the editor's layout at
// 1920x1080 and 1366x768.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { launchBrowser, openPages, setSettings, settle, SMALL, VIEWPORT } from './pages.js'
import { screenshotPath } from './quillet.js'

describe('editing a photo', () => {
  let lib, quillet, browser, view, page

  const editor = () => page.locator('[data-test=photo-edit]')
  const shownAt = () => editor().locator('[data-test=position]').textContent()
  const field = (name) => editor().locator(`[data-test=${name}] input`)
  const shownName = () => editor().locator('[data-test=fact-name]').textContent()
  const dialog = () => page.locator('.n-dialog')
  const waitPosition = (p) => page.waitForFunction((p) =>
    document.querySelector('[data-test=photo-edit] [data-test=position]')?.textContent === p, p)
  const row = (name) => quillet.query(`select * from media where name = '${name}'`)[0]

  async function openCard(n) {
    await page.locator('[data-test=card]').nth(n).locator('[data-test=open]').click()
    await editor().waitFor()
    await settle(page)
  }
  async function closeEditor() {
    await editor().locator('[data-test=close]').click()
    await editor().waitFor({ state: 'detached' })
  }

  before(async () => {
    lib = await startLibrary()
    quillet = lib.quillet
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), pageSize: 10 })
    browser = await launchBrowser()
    view = await openPages(browser, quillet, { viewport: SMALL })
    page = view.page
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  test('arrows inside a text box move its caret; outside they step, asking first for unsaved edits', async () => {
    await openCard(1)
    assert.equal(await shownAt(), `2/${lib.photos}`)
    const name = await shownName()
    const original = row(name)
    await field('datetime').fill('2001-02-03 04:05:06')
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowLeft']) await page.keyboard.press(key)
    await page.waitForTimeout(300)
    assert.equal(await shownAt(), `2/${lib.photos}`)
    assert.equal(await field('datetime').inputValue(), '2001-02-03 04:05:06')
    assert.equal(await dialog().count(), 0)

    // Outside the box: Cancel keeps the photo and the edit.
    await field('datetime').blur()
    await page.keyboard.press('ArrowRight')
    await dialog().waitFor()
    assert.equal(await dialog().locator('.n-dialog__title').textContent(), 'Unsaved changes')
    assert.deepEqual(await dialog().locator('.n-dialog__action button').allTextContents(), ['Cancel', 'Discard', 'Save'])
    await page.screenshot({ path: screenshotPath('editor-en-dark-1366x768-unsaved') })
    await dialog().locator('[data-test=unsaved-cancel]').click()
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await shownAt(), `2/${lib.photos}`)
    assert.equal(await field('datetime').inputValue(), '2001-02-03 04:05:06')

    // Discard: the step goes on, and the photo left keeps its own values.
    await page.keyboard.press('ArrowRight')
    await dialog().locator('[data-test=unsaved-discard]').click()
    await waitPosition(`3/${lib.photos}`)
    await page.keyboard.press('ArrowLeft')
    await waitPosition(`2/${lib.photos}`)
    assert.equal(await shownName(), name)
    assert.equal(await field('datetime').inputValue(), original.datetime_original)
    assert.equal(row(name).datetime_original, original.datetime_original)
    assert.ok(!view.calls.some((c) => c.method === 'SaveMedia'))
  })

  test('closing or removing with unsaved edits asks first; Save files them and closes', async () => {
    await field('lat').fill('12.3456')
    await field('lon').fill('65.4321')
    for (const close of [
      () => editor().locator('[data-test=close]').click(),
      () => page.keyboard.press('Escape'),
      () => editor().locator('[data-test=remove]').click(),
    ]) {
      await close()
      await dialog().waitFor()
      assert.match(await dialog().textContent(), /Unsaved changes/)
      await dialog().locator('[data-test=unsaved-cancel]').click()
      await dialog().waitFor({ state: 'detached' })
      assert.equal(await editor().count(), 1)
      assert.equal(await field('lat').inputValue(), '12.3456')
    }
    const from = view.calls.length
    await page.keyboard.press('Escape')
    await dialog().locator('[data-test=unsaved-save]').click()
    await editor().waitFor({ state: 'detached' })
    assert.equal(view.calls.slice(from).filter((c) => c.method === 'SaveMedia').length, 1)
    assert.equal(quillet.query("select count(*) as n from media where lat like '12.345%'")[0].n, 1)
    lib.photos += 1
  })

  test('the unsaved question is asked in Chinese too', async () => {
    await setSettings(view, quillet, { locale: 'zh-CN' })
    await openCard(2)
    await field('datetime').fill('2002-02-02 02:02:02')
    await editor().locator('[data-test=next]').click()
    await dialog().waitFor()
    assert.equal(await dialog().locator('.n-dialog__title').textContent(), '未保存的修改')
    assert.deepEqual(await dialog().locator('.n-dialog__action button').allTextContents(), ['取消', '放弃', '保存'])
    await page.screenshot({ path: screenshotPath('editor-zh-dark-1366x768-unsaved') })
    await dialog().locator('[data-test=unsaved-discard]').click()
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await editor().locator('[data-test=fact-type]').textContent(), '图片')
    await closeEditor()
    await setSettings(view, quillet, { locale: 'en-US' })
  })

  test('a save says where its copy went, the grid shows it, and the editor shows it on request', async () => {
    await openCard(0)
    const name = await shownName()
    const count = lib.photos
    await field('datetime').fill('2019-05-06 07:08:09')
    await editor().locator('[data-test=save]').click()
    const message = page.locator('.n-message', { hasText: 'Saved as a copy in 2019/05' })
    await message.waitFor()
    lib.photos += 1
    await waitPosition(`1/${lib.photos}`)
    // The original is shown again as it is; the copy is one click away.
    assert.equal(await shownName(), name)
    assert.notEqual(await field('datetime').inputValue(), '2019-05-06 07:08:09')
    assert.equal(await page.locator('[data-test=count]').textContent(), `Count: ${count + 1}`)
    // The message stands clear of Save.
    const apart = (m, s) => m.x + m.width <= s.x || s.x + s.width <= m.x || m.y + m.height <= s.y || s.y + s.height <= m.y
    const box = await message.boundingBox()
    for (const name of ['save', 'open-copy', 'next', 'close']) {
      const other = await editor().locator(`[data-test=${name}]`).boundingBox()
      assert.ok(apart(box, other), `${name}: ${JSON.stringify([box, other])}`)
    }
    await page.screenshot({ path: screenshotPath('editor-en-dark-1366x768-saved') })

    await editor().locator('[data-test=open-copy]').click()
    await waitPosition('The copy in 2019/05')
    const copy = quillet.query("select * from media where datetime_original = '2019-05-06 07:08:09'")[0]
    assert.equal(await shownName(), copy.name)
    assert.equal(await editor().locator('[data-test=fact-dir]').textContent(), '2019/05')
    assert.equal(await field('datetime').inputValue(), '2019-05-06 07:08:09')
    // A step goes back to the list.
    await editor().locator('[data-test=next]').click()
    await waitPosition(`2/${lib.photos}`)
    await closeEditor()
  })

  for (const viewport of [VIEWPORT, SMALL]) {
    const at = `${viewport.width}x${viewport.height}`
    test(`at ${at}, Save and the position boxes show without scrolling; Previous and Next stop at the ends`, async () => {
      const other = await openPages(browser, quillet, { viewport })
      const p = other.page
      try {
        await p.locator('[data-test=card]').first().waitFor()
        await settle(p)
        await p.locator('[data-test=card]').first().locator('[data-test=open]').click()
        const ed = p.locator('[data-test=photo-edit]')
        await ed.waitFor()
        await settle(p)
        for (const name of ['save', 'lat', 'lon', 'datetime']) {
          const box = await ed.locator(`[data-test=${name}]`).boundingBox()
          assert.ok(box.y >= 0 && box.y + box.height <= viewport.height && box.x + box.width <= viewport.width,
            `${name}: ${JSON.stringify(box)}`)
        }
        assert.equal(await ed.locator('[data-test=previous]').isDisabled(), true)
        assert.equal(await ed.locator('[data-test=next]').isDisabled(), false)
        for (const [name, label] of [['previous', 'Previous'], ['next', 'Next'], ['close', 'Close'], ['remove', 'Delete']]) {
          assert.equal(await ed.locator(`[data-test=${name}]`).getAttribute('aria-label'), label)
        }
        for (const [locale, theme] of [['en-US', 'dark'], ['en-US', 'light'], ['zh-CN', 'light'], ['zh-CN', 'dark']]) {
          await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale, theme })
          await p.reload()
          await p.locator('[data-test=card]').first().waitFor()
          await settle(p)
          await p.locator('[data-test=card]').first().locator('[data-test=open]').click()
          await ed.waitFor()
          await settle(p)
          await p.screenshot({ path: screenshotPath(`editor-${locale.slice(0, 2)}-${theme}-${at}`) })
          if (locale === 'zh-CN') {
            assert.equal(await ed.locator('[data-test=next]').getAttribute('aria-label'), '下一张')
          }
        }
        await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale: 'en-US', theme: 'dark' })
        await p.reload()
        await p.locator('[data-test=card]').first().waitFor()
        await settle(p)
        // The last photo of the last page.
        await p.locator('.n-pagination-item:not(.n-pagination-item--button)').last().click()
        await settle(p)
        await p.locator('[data-test=card]').last().locator('[data-test=open]').click()
        await ed.waitFor()
        await p.waitForFunction(() => /^(\d+)\/\1$/.test(document.querySelector('[data-test=photo-edit] [data-test=position]')?.textContent))
        assert.equal(await ed.locator('[data-test=next]').isDisabled(), true)
        assert.equal(await ed.locator('[data-test=previous]').isDisabled(), false)
      } finally {
        await other.close()
      }
    })
  }

  test('stepping away while the full-size file for the zoom is still coming leaves no error', async () => {
    if (await editor().count()) await closeEditor()
    await page.route(/\/[^/?]+\.jpg$/, async (route) => {
      await new Promise((r) => setTimeout(r, 600))
      await route.continue().catch(() => {})
    })
    await openCard(3)
    await editor().locator('[data-test=picture] .iiz').hover()
    await page.waitForTimeout(100)
    await page.mouse.move(5, 5)
    await page.keyboard.press('ArrowRight')
    await page.waitForTimeout(1200)
    await page.unroute(/\/[^/?]+\.jpg$/)
    await closeEditor()
  })
})
