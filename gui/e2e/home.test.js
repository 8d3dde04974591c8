// The frame of the pages in a real browser against the real program: the
// session set by the printed address, the title and icon, the tabs and the
// address behind "#", the bridge's methods, media addresses and downloads.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { METHODS } from '../src/api/bridge.js'
import { openPages, settle } from './pages.js'
import { launchBrowser, listFiles, makePhoto, startQuillet } from './quillet.js'

describe('frame', () => {
  let quillet, browser, view, page

  before(async () => {
    quillet = await startQuillet()
    const photos = path.join(quillet.home, 'photos')
    makePhoto(path.join(photos, 'a.jpg'), '2021:05:01 12:34:56')
    makePhoto(path.join(photos, 'b.JPG'), '2020:12:31 23:59:59', 'smptebars')
    await quillet.call('ImportMedias', photos)
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('the printed address opens the photos and leaves only an HttpOnly cookie', async () => {
    await page.waitForURL(quillet.origin + '/#/photo')
    const cookies = await page.context().cookies()
    assert.equal(cookies.length, 1)
    assert.equal(cookies[0].httpOnly, true)
    assert.equal(cookies[0].sameSite, 'Strict')
    assert.equal(await page.evaluate(() => document.cookie), '')
    assert.equal(await page.title(), 'Olvan')
    const icon = await page.evaluate(async () => {
      const href = document.querySelector('link[rel=icon]').href
      const res = await fetch(href)
      return [res.status, res.headers.get('content-type')]
    })
    assert.deepEqual(icon, [200, 'image/svg+xml'])
    // The document never scrolls; the screens scroll inside.
    assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.documentElement).overflow,
      getComputedStyle(document.body).overflow]), ['hidden', 'hidden'])
  })

  test('the event stream opens once, as the pages start', async () => {
    await page.locator('[data-test=card]').first().waitFor()
    await settle(page)
    assert.deepEqual(view.streams, ['/api/events'])
  })

  test('the tabs follow the address while the pages run; every start opens on the photos', async () => {
    await page.locator('[data-test=card]').first().waitFor()
    await page.evaluate(() => (location.hash = '#/setting'))
    await page.locator('[data-test=appVer]').waitFor()
    assert.match(await page.locator('[data-test=tab-setting]').getAttribute('class'), /active/)
    await page.locator('[data-test=tab-video]').click()
    await page.waitForURL(/#\/video$/)
    await page.goBack()
    await page.waitForURL(/#\/setting$/)
    assert.match(await page.locator('[data-test=tab-setting]').getAttribute('class'), /active/)

    await page.goto(quillet.origin + '/#/setting')
    await page.reload()
    await page.waitForURL(/#\/photo$/)
    assert.match(await page.locator('[data-test=tab-photo]').getAttribute('class'), /active/)
    await page.goto(quillet.origin + '/#/no-such-screen')
    await page.waitForURL(/#\/photo$/)
  })

  test('the bridge knows every bound method of the program and its number of arguments', async () => {
    await settle(page)
    // Every call below is refused on purpose, which the browser logs.
    view.allowErrors(/status of 400 \(Bad Request\) \(http:\/\/127\.0\.0\.1:\d+\/api\/\w+\)$/)
    const answers = await page.evaluate(async (methods) => {
      const out = {}
      for (const [method, arity] of Object.entries(methods)) {
        const res = await fetch(`/api/${method}`, { method: 'POST', body: JSON.stringify(Array(arity + 1).fill(null)) })
        out[method] = [res.status, await res.text()]
      }
      return out
    }, METHODS)
    for (const [method, arity] of Object.entries(METHODS)) {
      assert.deepEqual(answers[method], [400, `${method} takes ${arity} arguments, not ${arity + 1}`])
    }
  })

  test('shows a filed photo scaled to the asked box', async () => {
    const [first] = listFiles(quillet.storage)
    const size = await page.evaluate(async (src) => {
      const img = new Image()
      img.src = src
      await img.decode()
      return [img.naturalWidth, img.naturalHeight]
    }, '/' + first + '?t=200*200')
    assert.deepEqual(size, [200, 150])
  })

  test('saves a copy of a filed photo through the browser\'s download', async () => {
    const [first] = listFiles(quillet.storage)
    const download = page.waitForEvent('download')
    await page.evaluate((href) => {
      const a = document.createElement('a')
      a.href = href
      document.body.append(a)
      a.click()
      a.remove()
    }, '/' + first + '?download')
    const saved = await download
    assert.equal(saved.suggestedFilename(), path.basename(first))
    const copy = path.join(quillet.dir, 'copy.jpg')
    await saved.saveAs(copy)
    assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(path.join(quillet.storage, first)))
    assert.deepEqual(view.errors, [])
  })
})
