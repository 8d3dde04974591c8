// The first start in Debian's chromium against the real program: an empty
// library greets the user on the photo screen, its button leads to the
// import's folder choice, the pages' own chooser counts what a folder
// holds, makes folders and opens where it was left, and the import's card
// says what the import did. In a browser the pages never ask for the
// system's dialogs.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { openPages, settle, waitForTheme } from './pages.js'
import { launchBrowser, listFiles, makePhotos, makeVideo, localPath, screenshotPath, startQuillet, shownPath } from './quillet.js'

const SIZES = [
  { width: 1920, height: 1080 },
  { width: 1366, height: 768 },
]
const VARIANTS = [
  ['en-US', 'light'],
  ['en-US', 'dark'],
  ['zh-CN', 'light'],
  ['zh-CN', 'dark'],
]

// A camera's folder: three photos, a video, a copy of the first photo under
// another name, a text file and a sidecar of the camera's.
function camera(folder, day) {
  makePhotos(['testsrc', 'smptebars', 'rgbtestsrc'].map((pattern, i) => ({
    file: path.join(folder, `IMG_${i}.jpg`),
    taken: `2024:0${day}:0${i + 1} 10:00:00`,
    pattern,
  })))
  makeVideo(path.join(folder, 'VID_0.mp4'), `2024-0${day}-09T10:00:00Z`)
  fs.copyFileSync(path.join(folder, 'IMG_0.jpg'), path.join(folder, 'copy of IMG_0.jpg'))
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'what is on the card\n')
  fs.writeFileSync(path.join(folder, 'IMG_0.xmp'), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n')
}

describe('first start', () => {
  let quillet, browser

  const setting = async (values) =>
    quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), ...values })

  async function open(locale, theme) {
    await setting({ locale, theme })
    const view = await openPages(browser, quillet, { locale })
    await waitForTheme(view.page, theme === 'dark')
    return view
  }

  // The methods the page posted that only a program with a window answers.
  const dialogCalls = (view) => view.calls.filter((c) => ['OpenDirDialog', 'SaveAsDialog'].includes(c.method))

  before(async () => {
    quillet = await startQuillet()
    for (const [i, [locale, theme]] of VARIANTS.entries()) camera(path.join(quillet.home, `camera-${locale}-${theme}`), i + 1)
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('an empty library shows a welcome in place of the empty grid, at both window sizes', async () => {
    for (const [locale, theme] of VARIANTS) {
      const view = await open(locale, theme)
      const { page } = view
      try {
        const welcome = page.locator('[data-test=welcome]')
        await welcome.waitFor()
        await settle(page)
        for (const size of SIZES) {
          await page.setViewportSize(size)
          await page.waitForTimeout(200)
          const box = await welcome.boundingBox()
          // It fills the screen below the tabs.
          assert.deepEqual([box.x, box.y, box.width, box.height], [0, 45, size.width, size.height - 45])
          const button = await page.locator('[data-test=welcome-import]').boundingBox()
          assert.ok(button.y + button.height < size.height && button.x > 0, JSON.stringify(button))
          // The grid's "No Data" is hidden under it.
          const covered = await page.evaluate(() => {
            const empty = document.querySelector('[data-test=empty]')
            if (!empty) return true
            const r = empty.getBoundingClientRect()
            return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('[data-test=welcome]') !== null
          })
          assert.equal(covered, true)
          await page.screenshot({ path: screenshotPath(`welcome-${size.width}-${locale}-${theme}`) })
        }
        const lines = (await page.locator('[data-test=welcome] .line').allTextContents()).map((t) => t.trim())
        assert.equal(lines.length, 2)
        if (locale === 'en-US') {
          assert.equal((await page.locator('[data-test=welcome-import]').textContent()).trim(), 'Import photos and videos')
        } else {
          assert.equal((await page.locator('[data-test=welcome-import]').textContent()).trim(), '导入照片和视频')
        }
        // The other screens keep their own empty states.
        await page.locator('[data-test=tab-video]').click()
        await page.waitForURL(/#\/video$/)
        assert.equal(await page.locator('[data-test=welcome]').count(), 0)
        assert.equal(view.calls.filter((c) => c.method === 'HasWindow').length, 1)
      } finally {
        await view.close()
      }
    }
  })

  test('the welcome\'s button opens the import\'s folder choice; the import says what it did; the photos replace the welcome', async () => {
    for (const [locale, theme] of VARIANTS) {
      const view = await open(locale, theme)
      const { page } = view
      const en = locale === 'en-US'
      const folder = path.join(quillet.home, `camera-${locale}-${theme}`)
      const chooser = page.locator('[data-test=folder-chooser]')
      const waitPath = (p) => page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(p))
      try {
        await page.setViewportSize(SIZES[0])
        const first = locale === 'en-US' && theme === 'light'
        if (first) {
          await page.locator('[data-test=welcome-import]').click()
        } else {
          await page.locator('[data-test=card]').first().waitFor()
          await page.locator('[data-test=tab-library]').click()
          await page.locator('[data-test=dir-choose]').click()
        }
        await page.waitForURL(/#\/library$/)
        await chooser.waitFor()
        await waitPath(quillet.home)
        // The empty folder box asks for a choice; before the first import
        // the card says what an import does to the folder.
        assert.equal(await page.locator('[data-test=dir] input').getAttribute('placeholder'), en ? 'Choose a folder' : '选择文件夹')
        assert.equal((await page.locator('[data-test=import-note]').textContent()).trim(), en
          ? 'Importing moves the photos and videos into the library: the folder is emptied of them.'
          : '导入会把照片和视频移入资料库：文件夹中的照片和视频将被清空。')

        // The chooser counts what an import of the folder shown would take.
        await chooser.locator('[data-test=folder-entry]', { hasText: `camera-${locale}-${theme}` }).click()
        await waitPath(folder)
        const counts = (await page.locator('[data-test=folder-counts]').textContent()).trim()
        assert.equal(counts, en ? 'Photos: 4 · Videos: 1' : '照片：4 · 视频：1')
        await settle(page)
        await page.screenshot({ path: screenshotPath(`chooser-counts-${locale}-${theme}`) })
        if (first) {
          // Cancelled, it opens next where it was left.
          await chooser.locator('[data-test=folder-cancel]').click()
          await chooser.waitFor({ state: 'detached' })
          assert.equal(await page.locator('[data-test=dir] input').inputValue(), '')
          await page.locator('[data-test=dir-choose]').click()
          await chooser.waitFor()
          await waitPath(folder)
        }
        await chooser.locator('[data-test=folder-choose]').click()
        await chooser.waitFor({ state: 'detached' })
        assert.equal(await page.locator('[data-test=dir] input').inputValue(), shownPath(folder))

        const answered = page.waitForResponse((r) => r.url().endsWith('/api/ImportMedias'))
        await page.locator('[data-test=import]').click()
        const answer = await (await answered).json()
        // The button stops being busy as soon as the answer is in.
        await page.locator('[data-test=import].n-button--loading').waitFor({ state: 'detached', timeout: 2000 })
        assert.deepEqual([answer.filed, answer.duplicates, answer.left], [4, 1, 2])
        const summary = page.locator('[data-test=import-summary]')
        await summary.waitFor()
        assert.equal((await summary.locator('[data-test=summary-line]').textContent()).trim(), en
          ? 'Filed: 4 · Duplicates: 1 (moved to the recycle folder) · Left in the folder: 2'
          : '已归档：4 · 重复：1（已移到回收文件夹）· 留在文件夹中：2')
        const left = (await summary.locator('[data-test=left-file]').allTextContents()).map((t) => t.trim()).sort()
        assert.deepEqual(left, en
          ? ['IMG_0.xmp — not a photo or video', 'notes.txt — not a photo or video']
          : ['IMG_0.xmp — 不是照片或视频', 'notes.txt — 不是照片或视频'])
        assert.equal(await page.locator('[data-test=import-note]').count(), 0)
        assert.deepEqual(listFiles(folder).sort(), ['IMG_0.xmp', 'notes.txt'])
        await page.mouse.move(0, 0)
        await settle(page)
        await page.screenshot({ path: screenshotPath(`library-import-summary-${locale}-${theme}`) })
        await page.setViewportSize(SIZES[1])
        await page.waitForTimeout(300)
        // Both columns of cards stay within the window, the summary inside its card.
        const card = await page.locator('[data-test=import-card]').boundingBox()
        const text = await summary.boundingBox()
        assert.ok(card.x + card.width <= SIZES[1].width, JSON.stringify(card))
        assert.ok(text.x >= card.x && text.x + text.width <= card.x + card.width, JSON.stringify([text, card]))
        await page.screenshot({ path: screenshotPath(`library-import-summary-1366-${locale}-${theme}`) })
        await page.setViewportSize(SIZES[0])

        // The same folder again has nothing left to import: a message says
        // so and the summary stays.
        const again = page.waitForResponse((r) => r.url().endsWith('/api/ImportMedias'))
        await page.locator('[data-test=import]').click()
        await again
        await page.locator('.n-message', { hasText: en ? 'Nothing to import' : '没有可导入的内容' }).waitFor()
        assert.equal((await page.locator('.n-message').last().textContent()).trim(), en
          ? `Nothing to import from ${shownPath(folder)}: none of the 2 files left in it could be filed`
          : `没有可导入的内容：${shownPath(folder)} 中剩下的 2 个文件都无法归档`)
        assert.match(await summary.locator('[data-test=summary-line]').textContent(), en ? /Filed: 4/ : /已归档：4/)

        // The photos screen shows the library now.
        await page.locator('[data-test=tab-photo]').click()
        await page.locator('[data-test=card]').first().waitFor()
        assert.equal(await page.locator('[data-test=welcome]').count(), 0)
        if (first) {
          // A copy is saved through the browser's download.
          const download = page.waitForEvent('download')
          await page.locator('[data-test=card]').first().locator('[data-test=save]').click()
          await download
        }
        await settle(page)
        assert.deepEqual(dialogCalls(view), [])
        assert.deepEqual(view.errors, [])
      } finally {
        await view.close()
      }
    }
  })

  test('the chooser makes a folder and opens in it; a bad name or one taken says why in both languages', async () => {
    for (const locale of ['en-US', 'zh-CN']) {
      const view = await open(locale, 'light')
      const { page } = view
      view.allowErrors(/\/api\/MakeFolder/)
      // The stored backup folder is not made yet: the chooser's question
      // for it is refused, and it opens at home instead.
      view.allowErrors(/\/api\/ListFolders/)
      const chooser = page.locator('[data-test=folder-chooser]')
      const trips = path.join(quillet.home, `trips-${locale}`)
      try {
        await page.locator('[data-test=tab-setting]').click()
        await page.locator('[data-test=backupDir-choose]').click()
        await chooser.waitFor()
        await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(quillet.home))
        await chooser.locator('[data-test=folder-new]').click()
        await chooser.locator('[data-test=folder-name] input').fill(path.basename(trips))
        await chooser.locator('[data-test=folder-name] input').press('Enter')
        await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(trips))
        assert.ok(fs.statSync(trips).isDirectory())
        assert.deepEqual(await chooser.locator('[data-test=folder-entry]').count(), 0)
        await chooser.locator('[data-test=folder-up]').click()
        await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(quillet.home))
        const en = locale === 'en-US'
        for (const [name, shown] of [
          [path.basename(trips), en ? 'A folder of that name already exists here' : '此处已有同名文件夹'],
          ['a/b', en ? 'A folder name cannot be empty, "." or "..", nor hold "/"' : '文件夹名称不能为空、"." 或 ".."，也不能包含 "/"'],
          ['..', en ? 'A folder name cannot be empty, "." or "..", nor hold "/"' : '文件夹名称不能为空、"." 或 ".."，也不能包含 "/"'],
        ]) {
          await chooser.locator('[data-test=folder-new]').click()
          await chooser.locator('[data-test=folder-name] input').fill(name)
          const before = await page.locator('.n-message', { hasText: shown }).count()
          await chooser.locator('[data-test=folder-make]').click()
          await page.waitForFunction(([text, n]) => [...document.querySelectorAll('.n-message')]
            .filter((m) => m.textContent.includes(text)).length > n, [shown, before])
          assert.equal(await page.locator('[data-test=folder-path]').textContent(), shownPath(quillet.home))
          if (name === 'a/b') {
            await settle(page)
            await page.screenshot({ path: screenshotPath(`chooser-make-folder-${locale}`) })
          }
          await chooser.locator('[data-test=folder-make-cancel]').click()
        }
        assert.equal(fs.existsSync(path.join(quillet.home, 'a')), false)
        await chooser.locator('[data-test=folder-cancel]').click()
        await chooser.waitFor({ state: 'detached' })
        // The field's own folder comes first when the chooser opens again.
        const storage = localPath(await page.locator('[data-test=storageDir] input').inputValue())
        fs.mkdirSync(storage, { recursive: true })
        await page.locator('[data-test=storageDir-choose]').click()
        await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(storage))
        await chooser.locator('[data-test=folder-cancel]').click()
        assert.deepEqual(dialogCalls(view), [])
      } finally {
        await view.close()
      }
    }
  })
})
