// The video screen in Debian's chromium against the real program: videos
// play in their cards, fetched only once started, and the attribute panel
// files a copy with a new date.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { cards, launchBrowser, openPages, screenMethods, settle } from './pages.js'
import { screenshotPath } from './quillet.js'

describe('video screen', () => {
  let lib, quillet, browser, view, page

  before(async () => {
    lib = await startLibrary()
    quillet = lib.quillet
    browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required'])
    view = await openPages(browser, quillet)
    page = view.page
    await page.locator('[data-test=tab-video]').click()
    await page.waitForURL(/#\/video$/)
    await page.waitForFunction((n) => document.querySelectorAll('[data-test=card]').length === n, lib.videos)
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  test('a video card fetches nothing of its video before it plays, then streams it in ranges', async () => {
    assert.equal(await page.locator('[data-test=count]').textContent(), `Count: ${lib.videos}`)
    const posters = view.media.filter((u) => u.endsWith('.mp4?t'))
    assert.equal(posters.length, lib.videos)
    assert.deepEqual(view.media.filter((u) => u.endsWith('.mp4')), [])
    await page.screenshot({ path: screenshotPath('video-en-dark') })

    const answers = []
    page.on('response', (res) => {
      if (new URL(res.url()).pathname.endsWith('.mp4') && !res.url().includes('?')) {
        answers.push({ status: res.status(), range: res.headers()['content-range'] })
      }
    })
    const player = page.locator('[data-test=player]').first()
    await player.evaluate((v) => v.play())
    await page.waitForFunction(() => document.querySelector('[data-test=player]').currentTime > 0.2)
    await player.evaluate((v) => v.pause())
    assert.ok(answers.length > 0)
    assert.ok(answers.every((a) => a.status === 206 && /^bytes \d+-\d+\/\d+$/.test(a.range)), JSON.stringify(answers))
    // Only the video played was fetched.
    const [first] = await cards(page)
    assert.ok(view.media.filter((u) => u.endsWith('.mp4')).every((u) => u.endsWith(first.name)))
  })

  test('the attribute panel shows the video\'s facts and files a copy with a new date', async () => {
    const [first] = await cards(page)
    const original = quillet.query(`select * from media where name = '${first.name}'`)[0]
    await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
    const panel = page.locator('[data-test=video-edit]')
    await panel.waitFor()
    const drawer = await page.locator('.n-drawer').boundingBox()
    assert.equal(Math.round(drawer.width), 400)
    const facts = await panel.locator('.n-form-item').evaluateAll((items) =>
      items.map((i) => [i.querySelector('.n-form-item-label')?.textContent.trim(), i.querySelector('.n-form-item-blank')?.textContent.trim()]))
    assert.deepEqual(facts.slice(0, 7), [
      ['Directory', original.dir],
      ['Name', original.name],
      ['Type', 'Video'],
      ['Size', (original.size / 1024 / 1024).toFixed(2) + ' M'],
      ['Modification Time', original.modification_time],
      ['Width', '640'],
      ['Height', '360'],
    ])
    assert.equal(facts[7][0], 'DateTimeOriginal')
    assert.equal(await panel.locator('[data-test=datetime] input').inputValue(), original.datetime_original)
    await page.waitForTimeout(400) // the drawer slides in
    await page.screenshot({ path: screenshotPath('video-en-dark-drawer') })

    await panel.locator('[data-test=datetime] input').fill('2023-07-08 09:10:11')
    const from = view.calls.length
    await panel.locator('[data-test=save]').click()
    await page.locator('.n-message', { hasText: 'Saved' }).waitFor()
    assert.deepEqual(screenMethods(view.calls, from), ['SaveMedia', 'ListMediaDirs', 'ListMedias'])
    assert.deepEqual(Object.keys(view.calls[from].args[0]).sort(), ['datetimeOriginal', 'dir', 'lat', 'lon', 'name'])
    const rows = quillet.query("select dir, datetime_original from media where type = 'Video' order by datetime_original")
    assert.equal(rows.length, lib.videos + 1)
    assert.ok(rows.some((r) => r.datetime_original === '2023-07-08 09:10:11' && r.dir === '2023/07'), JSON.stringify(rows))
    assert.equal(quillet.query(`select count(*) as n from media where id = ${original.id}`)[0].n, 1)
    await page.waitForFunction((n) => document.querySelector('[data-test=count]')?.textContent === `Count: ${n}`, lib.videos + 1)

    await panel.locator('[data-test=close]').click()
    await panel.waitFor({ state: 'detached' })
    assert.deepEqual(view.errors, [])
  })
})
