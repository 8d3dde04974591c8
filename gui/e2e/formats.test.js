// Phone photos in Debian's chromium: HEIC, AVIF and WebP photos imported
// beside a JPEG of the same picture. The Photo screen draws every
// thumbnail (answered as JPEG), the editor shows the HEIC full size, a
// saved copy is the original HEIC, an edit of the WebP photo is filed as a
// new record, and the editor says before Save that the HEIC cannot be
// edited, in both languages.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { cards, launchBrowser, openPages, settle } from './pages.js'
import { screenshotPath, startQuillet } from './quillet.js'

const PHOTOS = [
  ['twin.jpg', '', '2023:06:01 09:00:00', 'Canon'],
  ['IMG_0001.HEIC', '[compression=hevc]', '2023:06:02 09:00:00', 'Apple'],
  ['PXL_0002.avif', '[compression=av1]', '2023:06:03 09:00:00', 'Google'],
  ['chat.webp', '', '2023:06:04 09:00:00', 'Samsung'],
]

describe('phone photos', () => {
  let quillet, browser, view, page
  const editor = () => page.locator('[data-test=photo-edit]')
  // A photo's card, found by the day it was taken.
  const card = (ext) => {
    const [, , taken] = PHOTOS.find(([name]) => name.toLowerCase().endsWith(ext))
    return page.locator('[data-test=card]').filter({ hasText: taken.slice(0, 10).replaceAll(':', '-') })
  }
  const stored = (ext) => quillet.query(`select * from media where lower(name) like '%${ext}'`)[0]

  before(async () => {
    quillet = await startQuillet(['--serve'])
    const folder = path.join(quillet.home, 'DCIM')
    fs.mkdirSync(folder)
    const twin = path.join(folder, 'twin.jpg')
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', twin])
    for (const [name, options, taken, make] of PHOTOS) {
      const file = path.join(folder, name)
      if (name !== 'twin.jpg') execFileSync('vips', ['copy', twin, file + options])
      execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${taken}`, `-Make=${make}`, file])
    }
    await quillet.call('ImportMedias', folder)
    assert.deepEqual(fs.readdirSync(folder), [])
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('the Photo screen draws every thumbnail, HEIC and AVIF answered as JPEG', async () => {
    const answers = []
    page.on('response', (r) => {
      if (/\.(heic|avif|webp)\?t=/i.test(r.url())) answers.push([r.url(), r.headers()['content-type']])
    })
    await page.reload()
    await page.waitForFunction((n) => document.querySelectorAll('[data-test=card]').length === n, PHOTOS.length)
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test=card] img')]
      .every((img) => img.complete && img.naturalWidth > 0))
    await settle(page)
    const drawn = await page.$$eval('[data-test=card] img', (imgs) => imgs.map((i) => i.naturalWidth))
    assert.equal(drawn.length, PHOTOS.length)
    assert.ok(drawn.every((w) => w > 0), String(drawn))
    assert.ok(answers.length >= 3, JSON.stringify(answers))
    assert.ok(answers.every(([, type]) => type === 'image/jpeg'), JSON.stringify(answers))
    assert.equal((await cards(page)).length, PHOTOS.length)
    await page.screenshot({ path: screenshotPath('formats-en-dark') })
  })

  test('the editor shows the HEIC full size and says it cannot be edited; a copy is the original', async () => {
    await card('.heic').locator('[data-test=open]').click()
    await editor().waitFor()
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-test=photo-edit] [data-test=picture] img')
      return img?.complete && img.naturalWidth > 0
    })
    const notice = editor().locator('[data-test=not-editable]')
    assert.equal((await notice.textContent()).trim(),
      'The date and position of HEIC, HEIF and AVIF photos cannot be edited; the photo stays as it is')
    assert.equal(await editor().locator('[data-test=save]').isDisabled(), true)
    assert.equal(await editor().locator('[data-test=datetime] input').isDisabled(), true)
    await page.screenshot({ path: screenshotPath('formats-en-dark-heic-editor') })

    const row = stored('.heic')
    const download = page.waitForEvent('download')
    await editor().locator('[data-test=save-copy]').click()
    const saved = await download
    const copy = path.join(quillet.dir, 'copy.heic')
    await saved.saveAs(copy)
    assert.deepEqual(fs.readFileSync(copy), fs.readFileSync(path.join(quillet.storage, row.dir, row.name)))
    await page.keyboard.press('Escape')
    await editor().waitFor({ state: 'detached' })
  })

  test('an edit of the WebP photo is filed as a new record', async () => {
    const before = quillet.query('select count(*) as n from media')[0].n
    await card('.webp').locator('[data-test=open]').click()
    await editor().waitFor()
    assert.equal(await editor().locator('[data-test=not-editable]').count(), 0)
    await editor().locator('[data-test=datetime] input').fill('2024-02-03 04:05:06')
    await editor().locator('[data-test=save]').click()
    await page.locator('.n-message', { hasText: 'Saved' }).waitFor()
    const saved = quillet.query("select * from media where datetime_original = '2024-02-03 04:05:06'")
    assert.equal(saved.length, 1)
    assert.match(saved[0].name, /\.webp$/)
    assert.equal(quillet.query('select count(*) as n from media')[0].n, before + 1)
    const file = path.join(quillet.storage, saved[0].dir, saved[0].name)
    assert.equal(execFileSync('exiftool', ['-s3', '-DateTimeOriginal', file]).toString().trim(), '2024:02:03 04:05:06')
    await page.keyboard.press('Escape')
    await editor().waitFor({ state: 'detached' })
  })

  test('in Chinese the editor says the same of the HEIC', async () => {
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale: 'zh-CN' })
    await page.reload()
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length > 0)
    await settle(page)
    await card('.heic').locator('[data-test=open]').click()
    await editor().waitFor()
    assert.equal((await editor().locator('[data-test=not-editable]').textContent()).trim(),
      'HEIC、HEIF 和 AVIF 照片的时间和位置无法编辑，照片保持不变')
    await settle(page)  // the editor slides in
    await page.screenshot({ path: screenshotPath('formats-zh-dark-heic-editor') })
  })
})
