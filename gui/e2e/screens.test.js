// Screenshots of every screen in both languages and both themes, written
// for a person to look at (QUILLET_SCREENSHOTS, else a temporary folder).
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { launchBrowser, openPages, settle, waitForTheme } from './pages.js'
import { screenshotPath } from './quillet.js'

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

          for (const tab of ['similar', 'library']) {
            await page.locator(`[data-test=tab-${tab}]`).click()
            await settle(page)
            await shot(tab)
          }
          assert.deepEqual(view.errors, [])
        } finally {
          await view.close()
        }
      })
    }
  }
})
