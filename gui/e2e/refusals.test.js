// Requests the program must refuse, sent to the real program holding a real
// library: without the session, from another host or origin, and media
// addresses that climb out of the storage folder; then pages of other
// origins in the browser that already holds the session. Afterwards the
// database and every file of the user are as they were.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'

import { launchBrowser, listFiles, makePhoto, startQuillet, watchPageErrors } from './quillet.js'

// One raw request: the path is sent exactly as written.
function send(port, { method = 'GET', path: target, headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: !('Host' in headers) },
      (res) => {
        let text = ''
        res.setEncoding('latin1')
        res.on('data', (d) => (text += d))
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }))
      })
    req.on('error', reject)
    req.end(body)
  })
}

// The user's files (path, size, modification time) and the database's rows.
function snapshot(quillet) {
  const files = listFiles(quillet.home).map((f) => {
    const st = fs.statSync(path.join(quillet.home, f))
    return `${f} ${st.size} ${st.mtimeMs}`
  })
  const rows = execFileSync('sqlite3', [quillet.database, '.dump']).toString()
  return { files, rows }
}

describe('refused requests', () => {
  let quillet, browser, page, cookie, port, original, secret

  before(async () => {
    quillet = await startQuillet([])  // without a display the program serves as with --serve
    port = Number(new URL(quillet.origin).port)
    browser = await launchBrowser(['--host-resolver-rules=MAP evil.example 127.0.0.1'])
    page = await browser.newPage()
    watchPageErrors(page)
    await page.goto(quillet.url)
    cookie = (await page.context().cookies()).map((c) => `${c.name}=${c.value}`).join('; ')

    const photos = path.join(quillet.home, 'photos')
    makePhoto(path.join(photos, 'a.jpg'), '2021:05:01 12:34:56')
    makePhoto(path.join(photos, 'b.jpg'), '2021:06:01 10:00:00', 'smptebars')
    const imported = await page.evaluate(async (folder) =>
      (await fetch('/api/ImportMedias', { method: 'POST', body: JSON.stringify([folder]) })).status, photos)
    assert.equal(imported, 200)
    makePhoto(path.join(photos, 'later.jpg'), '2022:01:01 00:00:00', 'rgbtestsrc')
    // Outside the storage folder, once under a name the media handler serves.
    secret = path.join(quillet.home, 'secret.txt')
    fs.writeFileSync(secret, 'the user\'s own words')
    fs.copyFileSync(secret, secret + '.jpg')
    original = snapshot(quillet)
    assert.equal(original.files.filter((f) => f.startsWith('albums/20')).length, 2)
  })
  after(async () => {
    await browser?.close()
    await quillet?.stop()
  })

  test('refuses calls, pages and media without the session or from elsewhere, and changes nothing', async () => {
    const host = `127.0.0.1:${port}`
    const other = `127.0.0.1:${port === 1 ? 2 : port - 1}`
    const name = cookie.split('=')[0]
    const token = cookie.slice(name.length + 1)
    const photos = path.join(quillet.home, 'photos')
    const [filed] = listFiles(quillet.storage)
    const id = JSON.parse(execFileSync('sqlite3', ['-json', quillet.database, 'select id from media limit 1']))[0].id
    // Calls that would change the library, each refused in many ways.
    const calls = {
      RemoveMedia: [id],
      ImportMedias: [photos],
      SyncMedias: [],
      BackupMedias: [],
      ResetMediaLocations: [],
      SaveSetting: [{ storageDir: path.join(quillet.home, 'elsewhere'), theme: 'light' }],
    }
    const post = (method, headers) => ({
      method: 'POST', path: `/api/${method}`, headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(calls[method]),
    })
    const cases = []
    for (const method of Object.keys(calls)) {
      cases.push(
        [`${method} without a cookie`, post(method, {}), 403],
        [`${method} with a wrong cookie`, post(method, { Cookie: `${name}=${'0'.repeat(64)}` }), 403],
        [`${method} with the token in the address`, { ...post(method, {}), path: `/api/${method}?token=${token}` }, 403],
        [`${method} from a foreign host`, post(method, { Cookie: cookie, Host: `evil.example:${port}` }), 403],
        [`${method} from a foreign origin`, post(method, { Cookie: cookie, Origin: 'http://evil.example' }), 403],
      )
    }
    cases.push(
      ['a call with the token as a bearer', post('RemoveMedia', { Authorization: `Bearer ${token}` }), 403],
      ['a call with a cookie of another name', post('RemoveMedia', { Cookie: `other=${token}` }), 403],
      ['a call with half the token', post('RemoveMedia', { Cookie: `${name}=${token.slice(0, 32)}` }), 403],
      ['a call from another port', post('RemoveMedia', { Cookie: cookie, Host: other }), 403],
      ['a call from a host without port', post('RemoveMedia', { Cookie: cookie, Host: '127.0.0.1' }), 403],
      ['a call from a null origin', post('RemoveMedia', { Cookie: cookie, Origin: 'null' }), 403],
      ['a call from our host on another port', post('SaveSetting', { Cookie: cookie, Origin: `http://${other}` }), 403],
      ['a call over https origin', post('SaveSetting', { Cookie: cookie, Origin: `https://${host}` }), 403],
      ['a call with too few arguments', { ...post('RemoveMedia', { Cookie: cookie }), body: '[]' }, 400],
      ['a call with too many arguments', { ...post('SaveSetting', { Cookie: cookie }), body: '[{}, {}]' }, 400],
      ['a call by GET', { path: '/api/RemoveMedia', headers: { Cookie: cookie } }, 405],
      ['the event stream without a cookie', { path: '/api/events' }, 403],
      ['a photo without a cookie', { path: `/${filed}` }, 403],
      ['a photo for a foreign host', { path: `/${filed}`, headers: { Cookie: cookie, Host: `evil.example:${port}` } }, 403],
      ['the pages for a foreign host', { path: '/', headers: { Host: `evil.example:${port}` } }, 403],
      ['the pages for a rebound name', { path: '/', headers: { Host: `localhost.evil.example:${port}` } }, 403],
      ['the entry address with a wrong token', { path: `/?token=${'f'.repeat(64)}` }, 403],
    )
    // Media addresses that climb out of the storage folder, with the session.
    const climbs = [
      '/../secret.txt.jpg', '/2021/../../secret.txt.jpg', '/%2e%2e/secret.txt.jpg', '/..%2fsecret.txt.jpg',
      '/2021%2f..%2f..%2fsecret.txt.jpg', '/..%5csecret.txt.jpg', '/..\\secret.txt.jpg',
      `/${encodeURIComponent(secret + '.jpg')}`, `/${secret}.jpg`, '/%252e%252e/secret.txt.jpg',
      '/..%2f..%2f..%2fetc%2fpasswd.png', `/../photos/later.jpg`, `/%2e%2e%2fphotos%2flater.jpg?download`,
    ]
    for (const climb of climbs) cases.push([`media address ${climb}`, { path: climb, headers: { Cookie: cookie } }, [400, 404]])

    assert.ok(cases.length >= 30)
    for (const [what, request, want] of cases) {
      const res = await send(port, request)
      assert.ok([want].flat().includes(res.status), `${what}: ${res.status} ${res.body.slice(0, 200)}`)
      assert.equal(res.headers['access-control-allow-origin'], undefined, what)
      assert.ok(!res.body.includes('own words'), `${what} read the file`)
      assert.ok(!res.body.includes('\xff\xd8'), `${what} answered a picture`)
    }
    assert.deepEqual(snapshot(quillet), original)
  })

  test('pages of other origins in the browser holding the session change nothing', async () => {
    // A page on another loopback port: same site, so the browser sends the
    // session cookie with its requests; its origin gives it away.
    const attack = `<script>
      const calls = ${JSON.stringify({ RemoveMedia: [0], SaveSetting: [{ theme: 'light' }], SyncMedias: [] })}
      window.done = Promise.all(Object.entries(calls).map(([m, args]) =>
        fetch('${quillet.origin}/api/' + m, { method: 'POST', mode: 'no-cors', credentials: 'include',
          headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(args) }).catch(() => null)))
    </script>`
    const site = http.createServer((req, res) => res.end(attack))
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve))
    try {
      const evil = await browser.newPage()
      await evil.goto(`http://127.0.0.1:${site.address().port}/`)
      await evil.evaluate(() => window.done)
      // The program's own port under another name (DNS rebinding): the
      // pages themselves are refused, so no script of ours runs there.
      const rebound = await evil.goto(`http://evil.example:${port}/`)
      assert.equal(rebound.status(), 403)
      const call = await evil.evaluate(async () =>
        (await fetch('/api/SaveSetting', { method: 'POST', body: '[{"theme":"light"}]' })).status)
      assert.equal(call, 403)
      await evil.close()
    } finally {
      site.close()
    }
    assert.deepEqual(snapshot(quillet), original)
    const setting = await page.evaluate(async () =>
      (await fetch('/api/GetSetting', { method: 'POST', body: '[null]' })).json())
    assert.equal(setting.theme, 'dark')
  })
})
