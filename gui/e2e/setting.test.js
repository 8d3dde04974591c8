// The settings screen in Debian's chromium against the real program: its
// rules, the pages' own folder chooser, and a save that turns every screen
// to the new language, theme, columns and page size at once.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { startLibrary } from './library.js'
import { background, cards, columns, isDark, launchBrowser, listCalls, openPages, settle, waitForTheme } from './pages.js'
import { screenshotPath, shownPath } from './quillet.js'

describe('setting screen', () => {
  let lib, quillet, browser, view, page

  const labels = async () =>
    (await page.locator('.n-form-item-label').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim())
  const feedback = () => page.locator('.n-form-item-feedback__line').allTextContents()
  const saves = (from) => view.calls.slice(from).filter((c) => c.method === 'SaveSetting')

  before(async () => {
    lib = await startLibrary()
    quillet = lib.quillet
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), theme: 'light' })
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
    await page.locator('[data-test=card]').first().waitFor()
    await page.locator('[data-test=tab-setting]').click()
    await page.waitForURL(/#\/setting$/)
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await lib?.stop()
  })

  test('shows the program\'s facts and the stored values', async () => {
    const stored = await quillet.call('GetSetting', 0)
    assert.equal(await page.locator('[data-test=appVer] input').inputValue(), '1.1.9')
    assert.equal(await page.locator('[data-test=appSite] input').inputValue(), stored.appSite)
    assert.equal(await page.locator('[data-test=email] input').inputValue(), stored.email)
    assert.equal((await page.locator('[data-test=locale]').textContent()).trim(), 'English')
    assert.equal((await page.locator('[data-test=theme]').textContent()).trim(), 'Light')
    assert.equal(await page.locator('[data-test=pageCols] input').inputValue(), '3')
    assert.equal(await page.locator('[data-test=pageSize] input').inputValue(), '30')
    assert.equal(await page.locator('[data-test=storageDir] input').inputValue(), shownPath(quillet.storage))
    assert.deepEqual(await labels(), [
      'App Site', 'App Version', 'Email', '* Locale', '* Theme', '* Page Columns', '* Page Size',
      '* Storage Directory', '* Backup Directory',
    ])
  })

  test('the copy button puts the site\'s address on the clipboard', async () => {
    await view.context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await page.evaluate(() => navigator.clipboard.writeText('something else'))
    await page.locator('[data-test=copy]').click()
    await page.waitForFunction(async (site) => (await navigator.clipboard.readText()) === site,
      await page.locator('[data-test=appSite] input').inputValue())
    // And says so.
    await page.locator('.n-message', { hasText: 'Copied' }).waitFor()
  })

  test('an emptied page-columns box asks for a value and nothing is saved', async () => {
    const from = view.calls.length
    await page.locator('[data-test=pageCols] input').fill('')
    await page.locator('[data-test=save]').click()
    await page.waitForFunction(() => document.querySelector('.n-form-item-feedback__line'))
    assert.deepEqual(await feedback(), ['Please input page columns'])
    await settle(page)
    assert.deepEqual(saves(from), [])
    await page.locator('[data-test=pageCols] input').fill('3')
    await page.locator('[data-test=pageCols] input').blur()
  })

  test('the number boxes keep to 1-10 and 10-100', async () => {
    for (const [box, typed, kept] of [['pageCols', '11', '10'], ['pageCols', '0', '1'], ['pageSize', '5', '10'],
      ['pageSize', '500', '100']]) {
      const input = page.locator(`[data-test=${box}] input`)
      await input.fill(typed)
      await input.blur()
      assert.equal(await input.inputValue(), kept, `${box} ${typed}`)
    }
    const plus = page.locator('[data-test=pageSize] .n-input-number-button--plus, [data-test=pageSize] .n-input__suffix button').last()
    assert.equal(await plus.isDisabled(), true)
    await page.locator('[data-test=pageCols] input').fill('3')
    await page.locator('[data-test=pageSize] input').fill('30')
    await page.locator('[data-test=pageSize] input').blur()
  })

  test('a folder is chosen in the pages\' own chooser; Cancel keeps the field', async () => {
    // The stored backup folder does not exist yet: the chooser's question
    // for it is refused, and it opens at home instead.
    assert.equal(fs.existsSync((await quillet.call('GetSetting', 0)).backupDir), false)
    view.allowErrors(/\/api\/ListFolders/)
    const chooser = page.locator('[data-test=folder-chooser]')
    await page.locator('[data-test=backupDir-choose]').click()
    await chooser.waitFor()
    await page.waitForFunction((home) => document.querySelector('[data-test=folder-path]')?.textContent === home, shownPath(quillet.home))
    assert.deepEqual(await chooser.locator('[data-test=folder-entry]').allTextContents(), ['albums', '家庭相册'])
    await chooser.locator('[data-test=folder-entry]', { hasText: '家庭相册' }).click()
    await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p,
      shownPath(path.join(quillet.home, '家庭相册')))
    await chooser.locator('[data-test=folder-choose]').click()
    await chooser.waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test=backupDir] input').inputValue(), shownPath(path.join(quillet.home, '家庭相册')))

    await page.locator('[data-test=backupDir-choose]').click()
    await chooser.waitFor()
    await chooser.locator('[data-test=folder-up]').click()
    await chooser.locator('[data-test=folder-cancel]').click()
    await chooser.waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test=backupDir] input').inputValue(), shownPath(path.join(quillet.home, '家庭相册')))
    // Nothing counts before Save.
    assert.notEqual((await quillet.call('GetSetting', 0)).backupDir, path.join(quillet.home, '家庭相册'))
  })

  test('a new backup folder of a library with records is saved only after a warning; Cancel keeps the stored one', async () => {
    const chooser = page.locator('[data-test=folder-chooser]')
    const dialog = page.locator('.n-dialog')
    const stored = await quillet.call('GetSetting', 0)
    const camera = path.join(quillet.home, '家庭相册')
    assert.equal(await page.locator('[data-test=backupDir] input').inputValue(), shownPath(camera))
    const from = view.calls.length
    await page.locator('[data-test=save]').click()
    await dialog.waitFor()
    assert.equal((await dialog.locator('[data-test=confirm-text]').textContent()).trim(),
      `The backup directory becomes ${shownPath(camera)}. The copies in ${shownPath(stored.backupDir)} stay as they are; ` +
      'the next backup copies the whole library into the new directory.')
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settle(page)
    assert.deepEqual(saves(from), [])
    assert.equal(await page.locator('[data-test=backupDir] input').inputValue(), shownPath(stored.backupDir))

    // A new storage folder names what stays behind.
    await page.locator('[data-test=storageDir-choose]').click()
    await chooser.waitFor()
    await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(quillet.storage))
    await chooser.locator('[data-test=folder-up]').click()
    await chooser.locator('[data-test=folder-entry]', { hasText: '家庭相册' }).click()
    await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(camera))
    await chooser.locator('[data-test=folder-choose]').click()
    await chooser.waitFor({ state: 'detached' })
    await page.locator('[data-test=save]').click()
    await dialog.waitFor()
    assert.equal((await dialog.locator('[data-test=confirm-text]').textContent()).trim(),
      `The storage directory becomes ${shownPath(camera)}. The files stay in ${shownPath(quillet.storage)}: the library then looks for ` +
      'them in the new directory and shows no picture for those not there. Move the whole directory first to keep them.')
    await settle(page)
    await page.screenshot({ path: screenshotPath('setting-folder-warning-en-US-light') })
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test=storageDir] input').inputValue(), shownPath(quillet.storage))
    assert.deepEqual(saves(from), [])

    // The backup folder chosen again; the stored one does not exist, so the
    // chooser opens at home.
    await page.locator('[data-test=backupDir-choose]').click()
    await chooser.waitFor()
    await page.waitForFunction((home) => document.querySelector('[data-test=folder-path]')?.textContent === home, shownPath(quillet.home))
    await chooser.locator('[data-test=folder-entry]', { hasText: '家庭相册' }).click()
    await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(camera))
    await chooser.locator('[data-test=folder-choose]').click()
    await chooser.waitFor({ state: 'detached' })
  })

  test('saving Chinese, Dark, 5 columns and 50 a page turns every screen at once, without a reload', async () => {
    await page.evaluate(() => (window.notReloaded = true))
    await page.locator('[data-test=locale]').click()
    await page.locator('.n-base-select-option', { hasText: 'Chinese' }).click()
    await page.locator('[data-test=theme]').click()
    await page.locator('.n-base-select-option', { hasText: 'Dark' }).click()
    await page.locator('[data-test=pageCols] input').fill('5')
    await page.locator('[data-test=pageSize] input').fill('50')
    // Nothing takes effect before Save.
    assert.ok(!isDark(await background(page)))
    const from = view.calls.length
    await page.locator('[data-test=save]').dblclick()
    // The new backup folder asks first, once.
    await page.locator('.n-dialog').waitFor()
    assert.equal(await page.locator('.n-dialog').count(), 1)
    await page.locator('.n-dialog button', { hasText: 'Save' }).click()
    await page.locator('.n-message', { hasText: '已保存' }).waitFor()
    await waitForTheme(page, true)
    assert.equal(saves(from).length, 1)
    const stored = await quillet.call('GetSetting', 0)
    assert.deepEqual([stored.locale, stored.theme, stored.pageCols, stored.pageSize, stored.backupDir],
      ['zh-CN', 'dark', 5, 50, path.join(quillet.home, '家庭相册')])
    assert.deepEqual((await page.locator('.n-tabs-tab').allTextContents()).map((t) => t.trim()),
      ['照片', '视频', '相似', '资料库', '设置'])
    assert.equal((await page.locator('[data-test=locale]').textContent()).trim(), '中文')
    assert.ok((await labels()).includes('* 页列数'), (await labels()).join())

    await page.locator('[data-test=tab-photo]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 24)
    await settle(page)
    assert.equal(await page.evaluate(() => window.notReloaded), true)
    assert.equal(listCalls(view.calls, from).at(-1).size, 50)
    const shown = await cards(page)
    assert.equal(columns(shown), 5)
    assert.ok(shown.every((c) => c.width === 319))
    assert.ok(view.media.slice(-3).every((u) => u.endsWith('?t=319*319')), view.media.slice(-3).join('\n'))
    assert.equal(await page.locator('[data-test=count]').textContent(), `数量: ${lib.photos}`)
    assert.equal(await page.locator('[data-test=fulltext] input').getAttribute('placeholder'), '全文搜索')
    // The kit's own texts are Chinese too.
    await page.locator('[data-test=fulltext] input').fill('no such photo')
    await page.locator('[data-test=empty]').waitFor()
    assert.equal((await page.locator('[data-test=empty]').textContent()).trim(), '无数据')
    await page.locator('[data-test=fulltext] input').fill('')
    assert.deepEqual(view.errors, [])
  })

  test('a stored language the pages do not offer shows empty and asks for a choice', async () => {
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), locale: 'fr-FR', theme: 'light' })
    await page.reload()
    await page.locator('[data-test=card]').first().waitFor()
    await page.locator('[data-test=tab-setting]').click()
    await settle(page)
    // The browser's language stands in for the one the pages lack.
    assert.equal((await page.locator('.n-tabs-tab').first().textContent()).trim(), 'Photo')
    // Empty: the kit's own placeholder shows, in the browser's language.
    assert.equal((await page.locator('[data-test=locale] .n-base-selection-label').textContent()).trim(), 'Please Select')
    const from = view.calls.length
    await page.locator('[data-test=save]').click()
    await page.waitForFunction(() => document.querySelector('.n-form-item-feedback__line'))
    assert.deepEqual(await feedback(), ['Please select locale '])
    assert.deepEqual(saves(from), [])
  })
})
