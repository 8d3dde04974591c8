// Places found on this machine: a program whose build and conf.yaml name
// no location service turns the photos' positions into addresses when the
// Library screen's Update is clicked, with no peer to ask; the Photo
// screen's search finds the photos by their cities and the folder tree
// lists the places behind "......", in English and in Chinese.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launchBrowser, openPages, settle } from './pages.js'
import { makePhotos, screenshotPath, startQuillet } from './quillet.js'

describe('places without a location service', () => {
  let quillet, browser

  before(async () => {
    quillet = await startQuillet(['--serve'])
    const folder = path.join(quillet.home, 'camera')
    makePhotos([
      { file: path.join(folder, 'a.jpg'), taken: '2023:04:01 10:00:00', pattern: 'testsrc', gps: [22.543097, 113.934521] },
      { file: path.join(folder, 'b.jpg'), taken: '2023:04:02 10:00:00', pattern: 'smptebars', gps: [48.853, 2.3499] },
      { file: path.join(folder, 'c.jpg'), taken: '2023:04:03 10:00:00', pattern: 'rgbtestsrc' },
    ])
    await quillet.call('ImportMedias', folder)
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  for (const [locale, shenzhen, paris, lang] of [
    ['en-US', 'Shenzhen', 'Paris', 'en'],
    ['zh-CN', '深圳市', '巴黎', 'zh'],
  ]) {
    test(`${locale}: Update finds the places here; search and the tree's tooltip show them`, async () => {
      await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale })
      await quillet.call('ResetMediaLocations')
      const view = await openPages(browser, quillet, { locale })
      const page = view.page
      try {
        await page.locator('[data-test=tab-library]').click()
        const answered = page.waitForResponse((r) => r.url().endsWith('/api/UpdateMediaLocations'))
        await page.locator('[data-test=update]').click()
        assert.equal((await answered).status(), 200)
        const rows = quillet.query(`select addr, city from media where lat != '' order by datetime_original`)
        assert.deepEqual(rows.map((r) => r.city), [shenzhen, paris])
        assert.ok(rows.every((r) => r.addr.includes(r.city)), JSON.stringify(rows))

        // The folder tree was read when the pages opened, before the
        // places were known: open them again.
        await page.reload()
        await page.locator('[data-test=tab-photo]').click()
        await page.locator('[data-test=card]').first().waitFor()
        await page.locator('[data-test=fulltext] input').fill(shenzhen.slice(0, 2))
        await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 1)
        await settle(page)
        assert.match(await page.locator('[data-test=attrs]').first().textContent(), new RegExp(shenzhen))
        await page.locator('[data-test=fulltext] input').fill('')
        await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 3)

        const year = page.locator('[data-test=tree-node][data-dir="2023"]')
        await year.locator('.n-tree-node-switcher').click()
        // The rows below move while the year opens.
        await page.locator('[data-test=tree-node][data-dir="2023/04"]').waitFor()
        await page.waitForTimeout(300)
        await page.locator('[data-test=tree-node][data-dir="2023/04"] [data-test=places]').hover()
        const tip = page.locator('.n-tooltip', { hasText: paris })
        await tip.waitFor()
        const listed = (await tip.textContent()).trim()
        assert.ok(listed.includes(shenzhen) && listed.includes(paris), listed)
        await page.screenshot({ path: screenshotPath(`places-${lang}-tree`) })
        assert.deepEqual(view.errors, [])
      } finally {
        await view.close()
      }
    })
  }
})
