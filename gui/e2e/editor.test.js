// The photo editor in Debian's chromium against the real program: stepping
// through the list and across pages, the picture at the free area's size
// and the full file only for the zoom, an edit filed as a new record with
// its place from a loopback location service, and removal.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { cards, launchBrowser, listCalls, openPages, screenMethods, settle } from './pages.js'
import { screenshotPath } from './quillet.js'

const md5 = (file) => crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex')

describe('photo editor', () => {
  let lib, quillet, browser, view, page

  const editor = () => page.locator('[data-test=photo-edit]')
  const shownAt = () => editor().locator('[data-test=position]').textContent()
  const activePage = () => page.locator('.n-pagination-item--active').textContent()
  const shownName = () => editor().locator('.n-form-item', { hasText: 'Name' }).locator('.n-form-item-blank').textContent()
  const waitPosition = (p) => page.waitForFunction((p) =>
    document.querySelector('[data-test=photo-edit] [data-test=position]')?.textContent === p, p)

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

  test('opens on the third card of page 2 and steps across pages with the arrow keys, the grid following', async () => {
    await page.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await settle(page)
    const third = (await cards(page))[2]
    await page.locator('[data-test=card]').nth(2).locator('[data-test=open]').click()
    await editor().waitFor()
    assert.equal(await shownAt(), `13/${lib.photos}`)
    assert.equal(await shownName(), third.name)
    for (let n = 14; n <= 21; n++) {
      await page.keyboard.press('ArrowRight')
      await waitPosition(`${n}/${lib.photos}`)
    }
    await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '3')
    // Besides the editor's look at the pages around it.
    assert.ok(listCalls(view.calls).some((c) => c.page === 3))
    await settle(page)
    assert.equal(await shownName(), (await cards(page))[0].name)
    // Inside a text box the arrows move the caret; outside it they step.
    await editor().locator('[data-test=lat] input').focus()
    await page.keyboard.press('ArrowLeft')
    await page.waitForTimeout(300)
    assert.equal(await shownAt(), `21/${lib.photos}`)
    await editor().locator('[data-test=lat] input').blur()
    await page.keyboard.press('ArrowLeft')
    await waitPosition(`20/${lib.photos}`)
    await page.waitForFunction(() => document.querySelector('.n-pagination-item--active')?.textContent === '2')
    await settle(page)
    assert.equal(await shownName(), (await cards(page))[9].name)
  })

  test('asks for the picture at the free area\'s size, for the full file only once pointed at, and zooms to its natural size', async () => {
    const name = await shownName()
    const asked = view.media.filter((u) => u.includes(name))
    assert.ok(asked.includes(`${asked[0].split('?')[0]}?t=1520*1035`), asked.join('\n'))
    assert.ok(!asked.some((u) => !u.includes('?')), asked.join('\n'))
    await page.screenshot({ path: screenshotPath('editor-en-dark') })

    const frame = editor().locator('[data-test=picture] .iiz')
    await frame.hover()
    await page.waitForFunction((name) => performance.getEntriesByType('resource')
      .some((r) => r.name.endsWith(name)), name)
    await frame.click()
    const zoomed = editor().locator('.iiz__zoom-img')
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-test=photo-edit] .iiz__zoom-img')
      return img?.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === '1'
    })
    const [natural, shown] = await zoomed.evaluate((img) => [img.naturalWidth, img.getBoundingClientRect().width])
    assert.equal(natural, 320)
    assert.equal(Math.round(shown), 320)
    await page.screenshot({ path: screenshotPath('editor-en-dark-zoomed') })
    await frame.click()
    await page.mouse.move(5, 500)
  })

  test('files an edit of date and position as a new record with its place; the original stays', async () => {
    const name = await shownName()
    const original = quillet.query(`select * from media where name = '${name}'`)[0]
    const file = path.join(quillet.storage, original.dir, original.name)
    const before = md5(file)
    await editor().locator('[data-test=datetime] input').fill('2023-03-04 05:06:07')
    await editor().locator('[data-test=lat] input').fill('48.8566')
    await editor().locator('[data-test=lon] input').fill('2.3522')
    const from = view.calls.length
    await editor().locator('[data-test=save]').click()
    await page.locator('.n-message', { hasText: 'Saved' }).waitFor()
    const methods = screenMethods(view.calls, from)
    // The new record may open a folder: the tree is read again too.
    assert.deepEqual(methods.slice(0, 3), ['SaveMedia', 'ListMediaDirs', 'ListMedias'])
    assert.equal(methods.filter((m) => m === 'SaveMedia').length, 1)
    const saved = quillet.query("select * from media where datetime_original = '2023-03-04 05:06:07'")
    assert.equal(saved.length, 1)
    assert.equal(saved[0].dir, '2023/03')
    assert.equal(saved[0].city, 'Paris')
    assert.match(saved[0].addr, /Paris/)
    assert.equal(md5(file), before)
    assert.equal(quillet.query(`select datetime_original from media where id = ${original.id}`)[0].datetime_original,
      original.datetime_original)

    await page.keyboard.press('Escape')
    await editor().waitFor({ state: 'detached' })
    await page.locator('.n-pagination-item', { hasText: /^1$/ }).click()
    await page.waitForFunction(() => document.querySelector('[data-test=attrs]')?.textContent.startsWith('2023-03-04 05:06:07'))
  })

  test('while a save runs, stepping, removing and closing wait', async () => {
    await page.locator('[data-test=card]').nth(1).locator('[data-test=open]').click()
    await editor().waitFor()
    let release
    const held = new Promise((resolve) => (release = resolve))
    await page.route('**/api/SaveMedia', async (route) => {
      await held
      await route.continue()
    })
    const at = await shownAt()
    await editor().locator('[data-test=save]').click()
    await page.keyboard.press('ArrowRight')
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 5)
    await page.waitForTimeout(500)
    assert.equal(await shownAt(), at)
    assert.equal(await editor().count(), 1)
    assert.equal(await editor().locator('[data-test=remove]').isDisabled(), true)
    release()
    // Held until the save and the reload after it are done.
    await page.waitForFunction(() => !document.querySelector('[data-test=photo-edit] [data-test=remove]').disabled)
    await page.unroute('**/api/SaveMedia')
    // The same place; the count grows by the new record once the list reloads.
    assert.equal((await shownAt()).split('/')[0], at.split('/')[0])
  })

  test('removal shows the record that moved into place; Cancel changes nothing', async () => {
    await settle(page)
    const rows = await cards(page)
    const at = await shownAt()
    const [index] = at.split('/').map(Number)
    const name = await shownName()
    const dialog = page.locator('.n-dialog')

    let from = view.calls.length
    await editor().locator('[data-test=remove]').click()
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settle(page)
    assert.deepEqual(view.calls.slice(from), [])
    assert.equal(await shownName(), name)

    from = view.calls.length
    await editor().locator('[data-test=remove]').click()
    await dialog.locator('button', { hasText: 'Confirm' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settle(page)
    assert.deepEqual(screenMethods(view.calls, from).slice(0, 3), ['RemoveMedia', 'ListMediaDirs', 'ListMedias'])
    assert.equal(await shownName(), rows[index].name)
    assert.ok(fs.existsSync(path.join(quillet.storage, 'recyclebin', name)))
    await page.keyboard.press('Escape')
    assert.deepEqual(view.errors, [])
  })
})
