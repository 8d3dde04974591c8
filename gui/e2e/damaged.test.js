// Photos as they come off cards and out of messengers: a camera JPEG whose
// last third never reached the card (no end marker, restart markers cut
// short) and a photo named .JPEG. Both are filed, and both draw in their
// card and at full size in the editor, where every browser shows them.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launchBrowser, openPages, settle } from './pages.js'
import { screenshotPath, startQuillet } from './quillet.js'

describe('damaged and oddly named photos', () => {
  let quillet, browser, view, page
  const editor = () => page.locator('[data-test=photo-edit]')

  before(async () => {
    quillet = await startQuillet(['--serve'])
    const folder = path.join(quillet.home, 'card')
    fs.mkdirSync(folder)
    const png = path.join(quillet.dir, 'picture.png')
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1600x1200', '-frames:v', '1', png])
    const cut = path.join(folder, 'P1010001.JPG')
    execFileSync('vips', ['jpegsave', png, cut, '--restart-interval', '4'])
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2019:05:01 10:00:00', cut])
    const whole = fs.readFileSync(cut)
    fs.writeFileSync(cut, whole.subarray(0, Math.floor((whole.length * 2) / 3)))
    const named = path.join(folder, 'holiday.JPEG')
    execFileSync('vips', ['copy', png, named])
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2019:05:02 10:00:00', named])

    const summary = await quillet.call('ImportMedias', folder)
    assert.equal(summary.filed, 2, JSON.stringify(summary))
    assert.deepEqual(fs.readdirSync(folder), [])
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('both photos draw in their cards and full size in the editor', async () => {
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card]').length === 2)
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test=card] img')]
      .every((img) => img.complete && img.naturalWidth > 0))
    await settle(page)
    const drawn = await page.$$eval('[data-test=card] img', (imgs) => imgs.map((i) => i.naturalWidth))
    assert.equal(drawn.length, 2)
    assert.ok(drawn.every((w) => w > 0), String(drawn))
    await page.screenshot({ path: screenshotPath('damaged-en-dark') })

    const rows = quillet.query('select dir, name from media order by datetime_original')
    assert.match(rows[1].name, /\.jpe?g$/i)
    for (const row of rows) {
      const answer = await fetch(`${quillet.origin}/${row.dir}/${row.name}?t=300*300`, {
        headers: { cookie: await quillet.cookie() },
      })
      assert.equal(answer.status, 200, row.name)
    }

    // The cards stand newest first: the cut photo is the second.
    await page.locator('[data-test=card]').nth(1).locator('[data-test=open]').click()
    await editor().waitFor()
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-test=photo-edit] [data-test=picture] img')
      return img?.complete && img.naturalWidth > 0
    })
    assert.equal((await editor().locator('[data-test=position]').textContent()).trim(), '2/2')
    assert.equal((await editor().locator('[data-test=fact-name]').textContent()).trim(), rows[0].name)
    await page.screenshot({ path: screenshotPath('damaged-en-dark-editor') })
    await page.keyboard.press('Escape')
    await editor().waitFor({ state: 'detached' })
  })
})
