// Screenshots of the library and settings screens as the jobs leave them,
// and of the questions they ask, in both languages and both themes, at
// both window sizes, written for a person to look at.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { launchBrowser, openPages, settle, waitForTheme } from './pages.js'
import { screenshotPath, shownPath } from './quillet.js'

const SIZES = [
  { width: 1920, height: 1080 },
  { width: 1366, height: 768 },
]

describe('library screens', () => {
  let lib, browser, backup

  before(async () => {
    lib = await startLibrary()
    backup = path.join(lib.quillet.home, 'backup')
    fs.mkdirSync(backup)
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  for (const locale of ['en-US', 'zh-CN']) {
    for (const theme of ['light', 'dark']) {
      test(`the jobs' summaries and questions in ${locale}, ${theme}`, async () => {
        const quillet = lib.quillet
        await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale, theme, backupDir: backup })
        const view = await openPages(browser, quillet, { locale })
        const { page } = view
        const cancel = locale === 'en-US' ? 'Cancel' : '取消'
        const shot = async (name) => {
          await page.mouse.move(0, 0)
          await settle(page)
          await page.screenshot({ path: screenshotPath(`${name}-${locale}-${theme}`) })
        }
        const press = async (button, method) => {
          const answered = page.waitForResponse((r) => r.url().endsWith(`/api/${method}`))
          await page.locator(`[data-test=${button}]`).click()
          assert.equal((await answered).status(), 200)
          await page.locator(`[data-test=${button}].n-button--loading`).waitFor({ state: 'detached' })
        }
        try {
          await waitForTheme(page, theme === 'dark')
          await page.locator('[data-test=card]').first().waitFor()
          await page.locator('[data-test=tab-library]').click()
          await page.locator('[data-test=import-card]').waitFor()
          await press('sync', 'SyncMedias')
          await press('update', 'UpdateMediaLocations')
          await press('backup', 'BackupMedias')
          for (const name of ['sync', 'location', 'backup']) await page.locator(`[data-test=${name}-summary]`).waitFor()
          for (const size of SIZES) {
            await page.setViewportSize(size)
            // Every card and its summary stay inside the window.
            const boxes = await page.$$eval('[data-test$=-card]', (els) => els.map((el) => {
              const r = el.getBoundingClientRect()
              const s = el.querySelector('[data-test$=-summary], [data-test=import-note]')?.getBoundingClientRect()
              return { right: r.right, inside: !s || (s.left >= r.left && s.right <= r.right) }
            }))
            assert.ok(boxes.every((b) => b.right <= size.width && b.inside), JSON.stringify(boxes))
            await shot(`library-summaries-${size.width}`)
          }
          await page.setViewportSize(SIZES[0])

          await page.locator('[data-test=reset]').click()
          await page.locator('.n-dialog').waitFor()
          await shot('reset-confirm')
          await page.locator('.n-dialog__action button', { hasText: cancel }).click()
          await page.locator('.n-dialog').waitFor({ state: 'detached' })

          await page.locator('[data-test=tab-setting]').click()
          await page.locator('[data-test=storageDir-choose]').click()
          await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p,
            shownPath(quillet.storage))
          await page.locator('[data-test=folder-up]').click()
          await page.locator('[data-test=folder-entry]', { hasText: '家庭相册' }).click()
          await page.waitForFunction(() => document.querySelector('[data-test=folder-path]')?.textContent.endsWith('/家庭相册'))
          await page.locator('[data-test=folder-choose]').click()
          await page.locator('[data-test=folder-chooser]').waitFor({ state: 'detached' })
          await page.locator('[data-test=save]').click()
          await page.locator('.n-dialog').waitFor()
          await shot('setting-folder-warning')
          await page.locator('.n-dialog__action button', { hasText: cancel }).click()
          await page.locator('.n-dialog').waitFor({ state: 'detached' })
          assert.equal(await page.locator('[data-test=storageDir] input').inputValue(), shownPath(quillet.storage))
          assert.deepEqual(view.errors, [])
        } finally {
          await view.close()
        }
      })
    }
  }
})
