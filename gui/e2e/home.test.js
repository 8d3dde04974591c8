// The home page in a real browser against the real program: the session
// set by the printed address, the settings and statistics drawn from the
// library, and a folder imported through the page's own folder chooser.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launchBrowser, listFiles, makePhoto, startQuillet } from './quillet.js'

describe('home page', () => {
  let quillet, browser, page

  before(async () => {
    quillet = await startQuillet()
    browser = await launchBrowser()
    page = await browser.newPage()
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('the printed address opens the pages and leaves only an HttpOnly cookie', async () => {
    await page.goto(quillet.url)
    assert.equal(page.url(), quillet.origin + '/')
    const cookies = await page.context().cookies()
    assert.equal(cookies.length, 1)
    assert.equal(cookies[0].httpOnly, true)
    assert.equal(cookies[0].sameSite, 'Strict')
    assert.equal(await page.evaluate(() => document.cookie), '')
  })

  test('shows the settings and an empty library', async () => {
    await page.locator('[data-test=files]').waitFor()
    assert.equal(await page.locator('[data-test=files]').textContent(), '0')
    assert.equal(await page.locator('[data-test=medias]').textContent(), '0')
    const setting = await page.locator('[data-test=setting]').textContent()
    assert.ok(setting.includes(quillet.storage), setting)
    assert.ok(setting.includes('1.1.9'), setting)
  })

  test('imports a folder walked to in the page\'s folder chooser', async () => {
    const photos = path.join(quillet.home, 'photos')
    makePhoto(path.join(photos, 'a.jpg'), '2021:05:01 12:34:56')
    makePhoto(path.join(photos, 'b.JPG'), '2020:12:31 23:59:59', 'smptebars')
    makePhoto(path.join(photos, 'trip', 'c.jpg'), '2021:05:02 08:00:00', 'rgbtestsrc')
    fs.mkdirSync(path.join(quillet.home, 'Documents'))

    await page.locator('[data-test=import]').click()
    // No system dialog in a browser: the page's chooser opens at home.
    const where = page.locator('[data-test=folder-path]')
    await where.waitFor()
    assert.equal(await where.textContent(), quillet.home)
    const folders = await page.locator('[data-test=folder-browser] li a').allTextContents()
    assert.deepEqual(folders, ['..', 'Documents', 'photos'])
    await page.getByRole('link', { name: 'photos', exact: true }).click()
    await page.waitForFunction((want) => document.querySelector('[data-test=folder-path]')?.textContent === want, photos)
    await page.locator('[data-test=folder-choose]').click()

    await page.waitForFunction(() => document.querySelector('[data-test=medias]')?.textContent === '3')
    assert.equal(await page.locator('[data-test=files]').textContent(), '3')
    assert.equal(await page.locator('[data-test=progress]').count(), 0)
    assert.deepEqual(listFiles(photos), [])
    const filed = listFiles(quillet.storage)
    assert.equal(filed.length, 3, filed.join('\n'))
    assert.deepEqual(filed.map((f) => path.dirname(f)).sort(), ['2020/12', '2021/05', '2021/05'])
    assert.ok(filed.every((f) => /^\d{4}\/\d{2}\/\d{14}_[0-9a-f]{32}\.jpg$/.test(f)), filed.join('\n'))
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
  })
})
