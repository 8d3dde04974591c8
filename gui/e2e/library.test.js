// The library screen in Debian's chromium against the real program: an
// import of a folder chosen in the pages' own chooser with its progress,
// a synchronisation after files were changed by hand, locations filled in
// from a loopback location service and cleared again, and a backup.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { PLACES, startPlaces } from './library.js'
import { launchBrowser, openPages, settle } from './pages.js'
import { listFiles, makePhotos, screenshotPath, startQuillet, shownPath } from './quillet.js'

const PHOTOS = 340
const EVERY_PLACED = 20 // every 20th photo has a position

// One photo an hour from the first of January 2023, so each has its own
// date and its own bytes; every 20th has a position near one of PLACES.
function photos(folder, count, first = 0) {
  return Array.from({ length: count }, (_, k) => {
    const i = first + k
    const taken = new Date(Date.UTC(2023, 0, 1) + i * 3600_000).toISOString()
    return {
      file: path.join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`),
      taken: taken.slice(0, 19).replace(/-/g, ':').replace('T', ' '),
      pattern: ['testsrc', 'smptebars', 'rgbtestsrc'][i % 3],
      gps: i % EVERY_PLACED === 0 ? [PLACES[i % 3].lat + i * 1e-4, PLACES[i % 3].lon] : undefined,
    }
  })
}

// The running maximum of the reports [index, count], as the bar's texts.
function furthest(reports) {
  const texts = []
  let top = 0
  for (const [index, count] of reports) {
    if (index <= top) continue
    top = index
    texts.push(`${index} / ${count}`)
  }
  return texts
}

describe('library screen', () => {
  let places, quillet, browser, view, page
  let camera, backup

  const card = (name) => page.locator(`[data-test=${name}-card]`)
  const barText = (name) => card(name).locator('[data-test=progress-text]').textContent()
  // The bar's text once it shows `text`, or after a while what it shows
  // instead: the job's last report may reach the page a little after the
  // job's call has answered, on the page's own event stream.
  async function barShows(name, text) {
    await page.waitForFunction(([name, text]) =>
      document.querySelector(`[data-test=${name}-card] [data-test=progress-text]`)?.textContent === text,
    [name, text], { timeout: 10_000 }).catch(() => {})
    return barText(name)
  }
  const posts = (method, from = 0) => view.calls.slice(from).filter((c) => c.method === method)
  const busy = (button) => page.locator(`[data-test=${button}].n-button--loading`)
  const box = (name) => page.locator(`[data-test=${name}] input`).inputValue()
  const records = () => quillet.query('select count(*) as n from media')[0].n

  // Records in the page every report of `event` on a stream of its own, and
  // every text the card's bar shows, from now on.
  async function watchJob(event, name) {
    await page.evaluate(async ([event, name]) => {
      const raw = []
      const shown = []
      const text = document.querySelector(`[data-test=${name}-card] [data-test=progress-text]`)
      new MutationObserver(() => shown.at(-1) !== text.textContent && shown.push(text.textContent))
        .observe(text, { characterData: true, childList: true, subtree: true })
      const stream = new EventSource('/api/events')
      stream.addEventListener(event, (e) => raw.push(JSON.parse(e.data)))
      await new Promise((resolve) => (stream.onopen = resolve))
      window.jobs = { ...window.jobs, [event]: { raw, shown, stream } }
    }, [event, name])
    return {
      raw: () => page.evaluate((event) => window.jobs[event].raw, event),
      shown: () => page.evaluate((event) => window.jobs[event].shown, event),
      stop: () => page.evaluate((event) => window.jobs[event].stream.close(), event),
    }
  }

  // Clicks `button`, waits for its call to answer and answers its answer.
  async function run(button, method) {
    const answered = page.waitForResponse((r) => r.url().endsWith(`/api/${method}`))
    await page.locator(`[data-test=${button}]`).click()
    const response = await answered
    assert.equal(response.status(), 200, `${method}: ${await response.text()}`)
    await busy(button).waitFor({ state: 'detached' })
    return response.json()
  }
  const summary = async (name) => (await page.locator(`[data-test=${name}-summary]`).textContent()).trim()

  before(async () => {
    places = await startPlaces()
    quillet = await startQuillet(['--serve'], { conf: `htp:\n  ip: 127.0.0.1\n  port: ${places.port}\n` })
    camera = path.join(quillet.home, 'camera')
    backup = path.join(quillet.home, 'backup')
    makePhotos(photos(camera, PHOTOS))
    fs.mkdirSync(backup)
    await quillet.call('SaveSetting', { ...(await quillet.call('GetSetting', 0)), backupDir: backup, theme: 'light' })
    browser = await launchBrowser()
    view = await openPages(browser, quillet)
    page = view.page
    await page.locator('[data-test=tab-library]').click()
    await page.waitForURL(/#\/library$/)
    await card('import').waitFor()
    await settle(page)
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
    await places?.close()
  })

  test('shows four cards, each ending with an empty progress bar', async () => {
    assert.deepEqual(
      (await page.locator('.n-card-header__main').allTextContents()).map((t) => t.trim()),
      ['Import', 'Synchronization', 'Location', 'Backup'],
    )
    const boxes = await page.$$eval('.n-card', (els) => els.map((el) => {
      const r = el.getBoundingClientRect()
      return [Math.round(r.x), Math.round(r.y)]
    }))
    // Two columns, two rows.
    assert.equal(new Set(boxes.map(([x]) => x)).size, 2)
    assert.equal(new Set(boxes.map(([, y]) => y)).size, 2)
    for (const name of ['import', 'sync', 'location', 'backup']) {
      assert.equal(await barText(name), '0 / 0', name)
      const labels = await card(name).locator('.n-form-item-label').allTextContents()
      assert.equal(labels.at(-1).trim(), 'Progress', name)
    }
    assert.deepEqual([await box('files'), await box('medias')], ['0', '0'])
    // Before the first import the card says what an import does; no card
    // has a summary yet.
    assert.equal((await card('import').locator('[data-test=import-note]').textContent()).trim(),
      'Importing moves the photos and videos into the library: the folder is emptied of them.')
    assert.equal(await page.locator('[data-test$=-summary]').count(), 0)
    assert.equal(await page.locator('[data-test=dir] input').getAttribute('placeholder'), 'Choose a folder')
  })

  test('Import without a folder asks for one and posts nothing', async () => {
    const from = view.calls.length
    await page.locator('[data-test=import]').click()
    await card('import').locator('.n-form-item-feedback__line').waitFor()
    assert.deepEqual(await card('import').locator('.n-form-item-feedback__line').allTextContents(),
      ['Please select directory'])
    await settle(page)
    assert.deepEqual(posts('ImportMedias', from), [])
  })

  test('imports a folder chosen in the pages\' chooser; the bar keeps going while another tab is shown', async () => {
    const chooser = page.locator('[data-test=folder-chooser]')
    await page.locator('[data-test=dir-choose]').click()
    await chooser.waitFor()
    await page.waitForFunction((home) => document.querySelector('[data-test=folder-path]')?.textContent === home,
      shownPath(quillet.home))
    await chooser.locator('[data-test=folder-entry]', { hasText: 'camera' }).click()
    await page.waitForFunction((p) => document.querySelector('[data-test=folder-path]')?.textContent === p, shownPath(camera))
    await chooser.locator('[data-test=folder-choose]').click()
    await chooser.waitFor({ state: 'detached' })
    assert.equal(await box('dir'), shownPath(camera))
    // The chosen folder takes the rule's message away.
    assert.deepEqual(view.errors, [])
    await card('import').locator('.n-form-item-feedback__line').waitFor({ state: 'detached' })

    const job = await watchJob('importMedias', 'import')
    const from = view.calls.length
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/ImportMedias'))
    // A second press while it runs is not another import. It is made the
    // moment the button turns busy: a press after the import has answered
    // would rightly start another one (of a folder now empty).
    const pressedAgain = page.evaluate(() => new Promise((resolve) => {
      const button = document.querySelector('[data-test=import]')
      const watch = new MutationObserver(() => {
        if (!button.classList.contains('n-button--loading')) return
        watch.disconnect()
        button.click()
        resolve(button.classList.contains('n-button--loading'))
      })
      watch.observe(button, { attributes: true, attributeFilter: ['class'] })
    }))
    await page.locator('[data-test=import]').click()
    assert.equal(await pressedAgain, true)
    await page.waitForFunction(() => window.jobs.importMedias.shown.length > 0)

    await page.locator('[data-test=tab-photo]').click()
    await page.waitForURL(/#\/photo$/)
    assert.equal((await answered).status(), 200)
    await page.waitForFunction((n) => window.jobs.importMedias.raw.length === n, PHOTOS)
    // The hidden card's bar takes the last report too; the page's own
    // stream may deliver it a little after the stream watched here.
    await page.waitForFunction((t) => window.jobs.importMedias.shown.at(-1) === t, `${PHOTOS} / ${PHOTOS}`)
    await page.locator('[data-test=tab-library]').click()
    await page.waitForURL(/#\/library$/)
    assert.equal(await barText('import'), `${PHOTOS} / ${PHOTOS}`)
    await busy('import').waitFor({ state: 'detached' })

    assert.deepEqual(posts('ImportMedias', from), [{ method: 'ImportMedias', args: [shownPath(camera)] }])
    const raw = await job.raw()
    assert.deepEqual(raw.map(([i]) => i).sort((a, b) => a - b), Array.from({ length: PHOTOS }, (_, i) => i + 1))
    assert.ok(raw.every(([, count]) => count === PHOTOS))
    // The bar showed the furthest report at every step, from the first
    // (nearly always "1 / 340") to the last, never stepping back.
    const shown = await job.shown()
    assert.deepEqual(shown.filter((t) => t !== '0 / 0'), furthest(raw))
    assert.equal(shown.at(-1), `${PHOTOS} / ${PHOTOS}`)
    await job.stop()

    assert.equal(records(), PHOTOS)
    assert.equal(await page.locator('[data-test=import-summary] [data-test=summary-line]').textContent(),
      `Filed: ${PHOTOS} · Duplicates: 0 (moved to the recycle folder) · Left in the folder: 0`)
    assert.equal(await page.locator('[data-test=left-file]').count(), 0)
    assert.equal(await card('import').locator('[data-test=import-note]').count(), 0)
    // The numbers follow the import.
    await page.waitForFunction((n) => document.querySelector('[data-test=medias] input')?.value === String(n), PHOTOS)
    assert.equal(await box('files'), String(PHOTOS))
    assert.deepEqual(view.errors, [])
  })

  test('Import of the folder now emptied says there is nothing to import and keeps the summary', async () => {
    const line = page.locator('[data-test=import-summary] [data-test=summary-line]')
    const before = await line.textContent()
    const answer = await run('import', 'ImportMedias')
    assert.deepEqual([answer.filed, answer.duplicates, answer.left], [0, 0, 0])
    await page.locator('.n-message', { hasText: 'Nothing to import' }).waitFor()
    assert.equal((await page.locator('.n-message').last().textContent()).trim(),
      `Nothing to import: ${shownPath(camera)} holds no photo or video`)
    assert.equal(await line.textContent(), before)
    assert.equal(records(), PHOTOS)
  })

  test('a synchronisation after files were added and deleted by hand brings the numbers in line', async () => {
    const stored = listFiles(quillet.storage).filter((f) => f.endsWith('.jpg') && !f.startsWith('thumbnails'))
    const gone = stored.filter((_, i) => i % 50 === 7)
    for (const f of gone) fs.rmSync(path.join(quillet.storage, f))
    const added = photos(path.join(quillet.storage, '2030', '01'), 4, 5000)
    makePhotos(added)
    const before = await quillet.call('StatMedias')
    assert.equal(before.medias, PHOTOS)

    const importBar = await barText('import')
    const job = await watchJob('syncMedias', 'sync')
    assert.deepEqual(await run('sync', 'SyncMedias'), { added: added.length, removed: gone.length })
    assert.equal(await summary('sync'), `Records added: ${added.length} · Records removed: ${gone.length}`)
    const stat = await quillet.call('StatMedias')
    assert.deepEqual(stat, { files: PHOTOS - gone.length + added.length, medias: PHOTOS - gone.length + added.length })
    assert.equal(records(), stat.medias)
    await page.waitForFunction((n) => document.querySelector('[data-test=medias] input')?.value === String(n),
      stat.medias)
    assert.deepEqual([await box('files'), await box('medias')], [String(stat.files), String(stat.medias)])
    const total = gone.length + added.length
    await page.waitForFunction((t) => window.jobs.syncMedias.shown.at(-1) === t, `${total} / ${total}`)
    assert.equal(await barText('sync'), `${total} / ${total}`)
    await job.stop()
    // The import's bar keeps what it showed.
    assert.equal(await barText('import'), importBar)
  })

  test('the numbers follow a change of the records made elsewhere, without a press', async () => {
    const [one] = quillet.query('select id from media order by id limit 1')
    const before = await quillet.call('StatMedias')
    await quillet.call('RemoveMedia', one.id)
    await page.waitForFunction((n) => document.querySelector('[data-test=medias] input')?.value === String(n),
      before.medias - 1)
    assert.equal(await box('files'), String(before.files - 1))
  })

  test('Update fills in the addresses from the location service; Reset asks, then clears them and says how many', async () => {
    const placed = () => quillet.query(`select name, addr from media where lat != '' order by name`)
    const before = placed()
    assert.ok(before.length >= PHOTOS / EVERY_PLACED - 1, String(before.length))
    assert.ok(before.every((m) => m.addr === ''))

    const located = await run('update', 'UpdateMediaLocations')
    // In English the program joins the parts with ", ", a part the one before wrote already
    // left out (Beijing the city in Beijing the province).
    const joined = (parts) => parts.filter((part, i) => part !== parts[i - 1]).join(', ')
    const cities = new Set(PLACES.map((p) => joined([p.city, p.province, p.country])))
    const after = placed()
    assert.ok(after.every((m) => cities.has(m.addr)), JSON.stringify(after))
    const done = `${after.length} / ${after.length}`
    assert.equal(await barShows('location', done), done)
    assert.equal(places.asked.length, after.length)
    assert.deepEqual(located, { resolved: after.length, unresolved: 0 })
    assert.equal(await summary('location'), `Addresses found: ${after.length} · Positions without a place: 0`)

    // Reset asks first; Cancel clears nothing.
    const from = view.calls.length
    const dialog = page.locator('.n-dialog')
    await page.locator('[data-test=reset]').click()
    await dialog.waitFor()
    assert.equal((await dialog.locator('[data-test=confirm-text]').textContent()).trim(),
      'This clears the address of every photo and video; Update finds them again from their positions. Clear every address?')
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settle(page)
    assert.deepEqual(posts('ResetMediaLocations', from), [])
    assert.ok(placed().every((m) => cities.has(m.addr)))

    await page.locator('[data-test=reset]').click()
    await dialog.locator('button', { hasText: 'Reset' }).click()
    await page.locator('.n-message', { hasText: 'Addresses cleared' }).waitFor()
    assert.equal((await page.locator('.n-message').last().textContent()).trim(), `Addresses cleared: ${after.length}`)
    assert.equal(await busy('reset').count(), 0)
    assert.deepEqual(posts('ResetMediaLocations', from).length, 1)
    assert.ok(placed().every((m) => m.addr === ''))
    // The bar is the update's, and stays.
    assert.equal(await barText('location'), done)
  })

  test('a backup copies every file of the library into the backup folder', async () => {
    assert.deepEqual(listFiles(backup), [])
    const media = listFiles(quillet.storage).filter((f) => /\.(jpe?g|png|mp4|mov)$/i.test(f) &&
      !f.startsWith('recyclebin') && !f.startsWith('thumbnails'))
    const answer = await run('backup', 'BackupMedias')
    assert.equal(await summary('backup'),
      `Copied: ${answer.copied} · Removed: ${answer.removed} · Unchanged: ${answer.unchanged}`)
    assert.ok(answer.copied >= media.length, JSON.stringify(answer))
    assert.deepEqual([answer.removed, answer.unchanged], [0, 0])
    const copies = listFiles(backup)
    assert.deepEqual(copies.filter((f) => !f.startsWith('thumbnails')), media)
    for (const f of media.filter((_, i) => i % 37 === 0)) {
      assert.ok(fs.readFileSync(path.join(backup, f)).equals(fs.readFileSync(path.join(quillet.storage, f))), f)
    }
    const done = `${copies.length} / ${copies.length}`
    assert.equal(await barShows('backup', done), done)
    await page.screenshot({ path: screenshotPath('library-jobs') })
    assert.deepEqual(view.errors, [])
  })
})
