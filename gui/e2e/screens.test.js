// Screenshots of every screen in both languages and both themes, written
// for a person to look at (QUILLET_SCREENSHOTS, else a temporary folder).
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { launchBrowser, openPages, settle, waitForTheme } from './pages.js'
import { listFiles, screenshotPath, shownPath } from './quillet.js'

describe('screens', () => {
  let lib, browser

  before(async () => {
    lib = await startLibrary()
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  for (const locale of ['en-US', 'zh-CN']) {
    for (const theme of ['light', 'dark']) {
      test(`every screen in ${locale}, ${theme}`, async () => {
        const quillet = lib.quillet
        await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale, theme })
        const view = await openPages(browser, quillet, { locale })
        const { page } = view
        const shot = (name) => page.screenshot({ path: screenshotPath(`${name}-${locale}-${theme}`) })
        try {
          await waitForTheme(page, theme === 'dark')
          await page.locator('[data-test=card]').first().waitFor()
          await settle(page)
          await shot('photo')
          await page.locator('[data-test=tree-node][data-dir="2020"] .n-tree-node-switcher').click()
          await page.locator('[data-test=tree-node][data-dir="2020/12"]').waitFor()
          await page.waitForTimeout(300)
          await page.locator('[data-test=tree-node][data-dir="2020/12"] [data-test=places]').hover()
          await page.locator('.n-tooltip').waitFor()
          await shot('photo-tree')
          await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
          await page.locator('[data-test=photo-edit] img').first().waitFor()
          await settle(page)
          await shot('editor')
          const frame = page.locator('[data-test=photo-edit] [data-test=picture] .iiz')
          await frame.hover()
          await frame.click()
          await page.waitForFunction(() => {
            const img = document.querySelector('[data-test=photo-edit] .iiz__zoom-img')
            return img?.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === '1'
          })
          await shot('editor-zoomed')
          await page.mouse.move(5, 500)
          await page.keyboard.press('Escape')
          await page.locator('[data-test=photo-edit]').waitFor({ state: 'detached' })

          await page.locator('[data-test=tab-video]').click()
          await page.locator('[data-test=player]').first().waitFor()
          await settle(page)
          await shot('video')
          await page.locator('[data-test=card]').first().locator('[data-test=open]').click()
          await page.locator('[data-test=video-edit]').waitFor()
          await settle(page)
          await shot('video-drawer')
          await page.keyboard.press('Escape')

          await page.locator('[data-test=tab-setting]').click()
          await page.locator('[data-test=appVer]').waitFor()
          await settle(page)
          await shot('setting')
          await page.locator('[data-test=storageDir-choose]').click()
          await page.locator('[data-test=folder-entry]').first().waitFor()
          await settle(page)
          await shot('folder-chooser')
          await page.locator('[data-test=folder-cancel]').click()

          await page.locator('[data-test=tab-similar]').click()
          await settle(page)
          await shot('similar')

          // The library after an import of copies of its own files, which
          // it keeps as duplicates in the recycle bin: its numbers, and a
          // full bar.
          const again = path.join(quillet.home, 'again')
          const files = listFiles(quillet.storage).filter((f) => /^\d{4}\//.test(f))
          for (const f of files) {
            fs.mkdirSync(path.dirname(path.join(again, f)), { recursive: true })
            fs.copyFileSync(path.join(quillet.storage, f), path.join(again, f))
          }
          await page.locator('[data-test=tab-library]').click()
          await page.locator('[data-test=dir-choose]').click()
          // The chooser opens where it was left: in the storage folder.
          await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p,
            shownPath(quillet.storage))
          await page.locator('[data-test=folder-up]').click()
          await page.locator('[data-test=folder-entry]', { hasText: 'again' }).click()
          await page.waitForFunction(() => document.querySelector('[data-test=folder-path]')?.textContent.endsWith('/again'))
          await page.locator('[data-test=folder-choose]').click()
          await page.locator('[data-test=folder-chooser]').waitFor({ state: 'detached' })
          await page.locator('[data-test=import]').click()
          const media = lib.photos + lib.videos
          assert.equal(files.length, media)
          await page.locator('[data-test=import-card] [data-test=progress-text]', { hasText: `${media} / ${media}` })
            .waitFor()
          await page.locator('[data-test=import].n-button--loading').waitFor({ state: 'detached' })
          assert.equal(await page.locator('[data-test=medias] input').inputValue(), String(media))
          assert.equal(await page.locator('[data-test=files] input').inputValue(), String(media))
          await page.mouse.move(0, 0)
          await settle(page)
          await shot('library')
          assert.deepEqual(view.errors, [])
        } finally {
          await view.close()
        }
      })
    }
  }
})
