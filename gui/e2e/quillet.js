// What the end-to-end tests stand on: the real program in serve mode, in a
// temporary folder of its own (program, library database, home folder), and
// Debian's chromium driven by playwright-core.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'
import { afterEach } from 'node:test'

import { chromium } from 'playwright-core'

const program = process.env.QUILLET_BIN
const browserPath = process.env.CHROMIUM_BIN || '/usr/lib/chromium/chromium'

// The Windows build (QUILLET_BIN names quillet.exe in the folder it runs
// from, with its DLLs, ffmpeg.exe and places) runs under Wine, where this
// machine's "/" is the drive Z:. The tests speak of this machine's paths;
// the program writes "Z:/tmp/...".
const isWindowsProgram = (file) => Boolean(file?.toLowerCase().endsWith('.exe'))
export const underWine = isWindowsProgram(program)
const wine = process.env.WINE || '/usr/lib/wine/wine64'

// Under Wine the user's profile folder (the home folder a Windows program
// knows) is C:/users/<name>; in the tests' own Wine prefix it is a link to
// the home folder of the program last started.
const wineUser = os.userInfo().username
const wineProfile = `C:/users/${wineUser}`
const winePrefix = process.env.QUILLET_E2E_WINEPREFIX || path.join(os.tmpdir(), 'quillet-e2e-wine')

// `file`, a path on this machine below a test's folder `dir`, as the
// Windows program writes it: the home folder as the profile, the rest on Z:.
function windowsPath(file, dir) {
  const home = path.join(dir, 'home')
  if (file === home || file.startsWith(home + '/')) return wineProfile + file.slice(home.length)
  return `Z:${file}`
}

// `value` with every path of this machine below `dir` as the Windows
// program writes it, or (`back`) its paths as this machine's.
function translatePaths(value, dir, back) {
  if (typeof value === 'string') {
    if (!back) return value.startsWith(dir) ? windowsPath(value, dir) : value
    if (value === wineProfile || value.startsWith(wineProfile + '/')) {
      return path.join(dir, 'home') + value.slice(wineProfile.length)
    }
    return /^[zZ]:\//.test(value) && value.slice(2).startsWith(dir) ? value.slice(2) : value
  }
  if (Array.isArray(value)) return value.map((v) => translatePaths(v, dir, back))
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, translatePaths(v, dir, back)]))
  }
  return value
}

// The tests' Wine prefix, made once: its temporary folder outside the
// profile, and the profile folder free to become a link.
function readyWinePrefix(env) {
  const ready = path.join(winePrefix, '.quillet-ready')
  if (fs.existsSync(ready)) return
  const run = (...args) => execFileSync(wine, args, { env, stdio: 'ignore', timeout: 300_000 })
  run('wineboot', '--init')
  for (const name of ['TEMP', 'TMP']) {
    run('reg', 'add', 'HKCU\\Environment', '/v', name, '/t', 'REG_SZ', '/d', 'C:\\temp', '/f')
  }
  execFileSync('/usr/lib/wine/wineserver', ['-w'], { env })
  fs.mkdirSync(path.join(winePrefix, 'drive_c', 'temp'), { recursive: true })
  const profile = path.join(winePrefix, 'drive_c', 'users', wineUser)
  fs.renameSync(profile, profile + '.wine')
  fs.writeFileSync(ready, '')
}

// The home folder of the program started last: under Wine, the profile.
let lastHome = null

// `shown`, a path as the program under test writes it, as this machine's.
export function localPath(shown) {
  if (!underWine) return shown
  if (lastHome && (shown === wineProfile || shown.startsWith(wineProfile + '/'))) {
    return lastHome + shown.slice(wineProfile.length)
  }
  return /^[zZ]:\//.test(shown) ? shown.slice(2) : shown
}

// `file`, a path on this machine, as the program under test writes it.
export function shownPath(file) {
  if (!underWine) return file
  const dir = file.match(/^(.*\/quillet-e2e-[^/]+)/)?.[1]
  return dir ? windowsPath(file, dir) : `Z:${file}`
}

// Puts `bin` in `dir`: a copy of it, and for the Windows program links to
// the files beside it that it loads.
function placeProgram(bin, dir) {
  const name = isWindowsProgram(bin) ? 'quillet.exe' : 'quillet'
  fs.copyFileSync(bin, path.join(dir, name))
  fs.chmodSync(path.join(dir, name), 0o755)
  if (isWindowsProgram(bin)) {
    const from = path.dirname(bin)
    for (const f of fs.readdirSync(from)) {
      if (f !== name) fs.symlinkSync(path.join(from, f), path.join(dir, f))
    }
    // SQLite's shell for Windows: build-windows/sqlite3.exe, beside the
    // dist/ folder, unless QUILLET_WINDOWS_SQLITE3 names another.
    const shell = process.env.QUILLET_WINDOWS_SQLITE3 || path.join(path.dirname(from), 'sqlite3.exe')
    if (fs.existsSync(shell)) fs.symlinkSync(shell, path.join(dir, 'sqlite3.exe'))
  }
}

// Starts `quillet --serve` (or `args`) in a new temporary folder whose
// "home" is the user's home folder, with no display, and `conf` as its
// conf.yaml when given. Resolves once the program has printed its address.
// `bin` is the program to start (QUILLET_BIN unless given): a Linux build,
// or quillet.exe beside its DLLs, run under Wine.
export async function startQuillet(args = ['--serve'], { conf, bin = program } = {}) {
  if (!bin) throw new Error('QUILLET_BIN names the program to test')
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-e2e-'))
  const home = path.join(dir, 'home')
  fs.mkdirSync(home)
  placeProgram(bin, dir)
  if (conf) fs.writeFileSync(path.join(dir, 'conf.yaml'), conf)
  return launch(dir, args, { removeOnFailure: true })
}

// Starts the program again in the folder of `previous`, which has ended
// (stopped by a signal, say): the same copy of the program, database,
// home folder and settings, with a new address and session. The folder is
// kept if the start fails.
export async function restartQuillet(previous, args = ['--serve']) {
  return launch(previous.dir, args, { removeOnFailure: false })
}

async function launch(dir, given, { removeOnFailure, tries = 2 }) {
  let args = given
  const home = path.join(dir, 'home')
  const env = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: dir, LANGUAGE: 'en_US', TZ: 'UTC' }
  const windows = fs.existsSync(path.join(dir, 'quillet.exe'))
  let command = './quillet'
  if (windows) {
    // One Wine prefix for every test, made on first use; the profile
    // folder is this test's home folder. Tests start one program at a time.
    // Wine reads this machine's file names in the locale's encoding.
    Object.assign(env, { WINEPREFIX: winePrefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', LANG: 'C.UTF-8' })
    readyWinePrefix({ ...process.env, ...env, HOME: os.homedir() })
    const profile = path.join(winePrefix, 'drive_c', 'users', wineUser)
    fs.rmSync(profile, { force: true })
    fs.symlinkSync(home, profile)
    lastHome = home
    // Windows keeps a profile's AppData hidden; Wine makes it without the
    // mark, which it keeps in an extended attribute of the folder.
    const appData = path.join(home, 'AppData')
    fs.mkdirSync(appData, { recursive: true })
    execFileSync('python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x2")', appData])
    args = ['./quillet.exe', ...args]
    command = wine
  }
  const child = spawn(command, args, { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stderr.on('data', (d) => (output += d))
  let url
  try {
    url = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout })
      lines.on('line', (line) => {
        output += line + '\n'
        if (/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line)) resolve(line)
      })
      child.on('exit', (code) => reject(new Error(`quillet ended with ${code} before serving:\n${output}`)))
      setTimeout(() => reject(new Error(`quillet printed no address in 30 s:\n${output}`)), 30_000).unref()
    })
  } catch (e) {
    child.kill('SIGKILL')
    // Wine now and then ends a process as it starts, without a word, while
    // the previous one's server goes away: once more then.
    if (windows && tries > 1 && child.exitCode !== 0 && output === '') {
      return launch(dir, given, { removeOnFailure, tries: tries - 1 })
    }
    if (removeOnFailure) fs.rmSync(dir, { recursive: true, force: true })
    throw e
  }
  const origin = new URL(url).origin
  let cookie = null
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
  return {
    url,
    origin,
    dir,
    windows,
    home,
    pid: child.pid,
    storage: path.join(home, 'albums'),
    database: path.join(dir, 'quillet.db'),
    output: () => output,
    // The session cookie, "name=value".
    async cookie() {
      cookie ??= await sessionCookie(url)
      return cookie
    },
    // Calls a bound method as the pages do, with the session's cookie.
    async call(method, ...args) {
      cookie ??= await sessionCookie(url)
      let res
      try {
        res = await fetch(`${origin}/api/${method}`, {
          method: 'POST',
          // A connection of its own: a kept one may be closed by the
          // program as it idles, just as it is used again.
          headers: { 'Content-Type': 'application/json', Cookie: cookie, Connection: 'close' },
          body: JSON.stringify(windows ? translatePaths(args, dir, false) : args),
        })
      } catch (e) {
        // "fetch failed" alone does not say what the connection did.
        throw new Error(`${method}: ${e.message} (${e.cause?.code ?? ''} ${e.cause?.message ?? ''})`)
      }
      const text = await res.text()
      if (!res.ok) throw new Error(`${method}: ${res.status} ${text}`)
      if (text === '') return undefined
      return windows ? translatePaths(JSON.parse(text), dir, true) : JSON.parse(text)
    },
    // Rows of a query on the library's database. A Windows program's locks
    // are Windows locks, which only a Windows SQLite honours: under Wine the
    // query goes through SQLite's shell for Windows, made beside the build.
    query(sql) {
      const out = windows
        ? execFileSync(wine, ['sqlite3.exe', '-json', 'quillet.db', sql], { cwd: dir, env }).toString()
        : execFileSync('sqlite3', ['-json', path.join(dir, 'quillet.db'), sql]).toString()
      return out.trim() === '' ? [] : JSON.parse(out)
    },
    // Ends the program with `signal` at once and resolves when it has
    // ended, leaving its folder for restartQuillet.
    async kill(signal = 'SIGKILL') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal)
      return ended
    },
    async stop() {
      // QUILLET_E2E_LOGS names a file that collects each program's output.
      if (process.env.QUILLET_E2E_LOGS) fs.appendFileSync(process.env.QUILLET_E2E_LOGS, output)
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.on('exit', resolve))
        child.kill('SIGTERM')
        await ended
      }
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
}

// The session cookie the printed address sets.
async function sessionCookie(url) {
  const res = await fetch(url, { redirect: 'manual' })
  const set = res.headers.get('set-cookie')
  if (!set) throw new Error(`no session cookie from ${url}`)
  return set.split(';')[0]
}

export async function launchBrowser(args = []) {
  // The sandbox needs a user of its own, which a test run as root lacks.
  return chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox', ...args] })
}

// A small JPEG of a test pattern at `file`, taken at `taken` ("YYYY:MM:DD hh:mm:ss").
export function makePhoto(file, taken, pattern = 'testsrc') {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=320x240`,
    '-frames:v', '1', file])
  execFileSync('exiftool', ['-q', '-q', '-overwrite_original', `-DateTimeOriginal=${taken}`, file])
  return file
}

// Many JPEGs at once, each { file, taken, pattern?, size?, make?, model?, gps?: [lat, lon] }:
// one ffmpeg per distinct picture, one exiftool for all the tags.
export function makePhotos(photos) {
  const made = new Map()
  const args = []
  for (const p of photos) {
    fs.mkdirSync(path.dirname(p.file), { recursive: true })
    const source = `${p.pattern ?? 'testsrc'}=size=${p.size ?? '320x240'}`
    if (!made.has(source)) {
      const first = path.join(path.dirname(p.file), `.source-${made.size}.jpg`)
      execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source, '-frames:v', '1', first])
      made.set(source, first)
    }
    fs.copyFileSync(made.get(source), p.file)
    args.push('-overwrite_original', `-DateTimeOriginal=${p.taken}`)
    if (p.make) args.push(`-Make=${p.make}`)
    if (p.model) args.push(`-Model=${p.model}`)
    if (p.gps) {
      const [lat, lon] = p.gps
      args.push(`-GPSLatitude=${Math.abs(lat)}`, `-GPSLatitudeRef=${lat < 0 ? 'S' : 'N'}`,
        `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=${lon < 0 ? 'W' : 'E'}`)
    }
    args.push(p.file, '-execute')
  }
  if (args.length) execFileSync('exiftool', ['-q', '-q', ...args])
  for (const first of made.values()) fs.rmSync(first)
}

// A short MP4 of a test pattern at `file`, made at `created` (ISO 8601, UTC).
export function makeVideo(file, created, pattern = 'testsrc2') {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=640x360:rate=25`,
    '-t', '4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart',
    '-metadata', `creation_time=${created}`, file])
  return file
}

// Where a test writes its screenshots for a person to look at.
export function screenshotPath(name) {
  const dir = process.env.QUILLET_SCREENSHOTS || path.join(os.tmpdir(), 'quillet-screenshots')
  fs.mkdirSync(dir, { recursive: true })
  return path.join(dir, `${name}.png`)
}

// Every file below `dir`, as paths relative to it, sorted, less the hidden
// markers that say whose storage or backup folder it is.
export function listFiles(dir) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => !/^\.quillet-(library|backup)$/.test(path.basename(f)))
    .filter((f) => fs.statSync(path.join(dir, f)).isFile())
    .sort()
}

// Every page a test opens is watched: an uncaught error of its scripts or
// a message the browser logs as an error (a failed request among them)
// fails the test it happened in. A test that causes one on purpose says
// which, with `allow`.
const unexpected = []

/**
 * Watches `page` for errors; returns { errors, allow(pattern) }: `errors`
 * lists every one seen and not allowed, `allow(pattern)` lets those whose
 * text matches the regular expression pass from now on, for this page.
 */
export function watchPageErrors(page) {
  const allowed = []
  const errors = []
  const seen = (text) => {
    if (allowed.some((re) => re.test(text))) return
    errors.push(text)
    unexpected.push(`${page.url()}: ${text}`)
  }
  page.on('pageerror', (e) => seen(String(e?.stack ?? e)))
  page.on('console', (m) => {
    if (m.type() !== 'error') return
    const at = m.location()?.url
    seen(at ? `${m.text()} (${at})` : m.text())
  })
  return { errors, allow: (pattern) => allowed.push(pattern) }
}

afterEach(() => {
  if (unexpected.length === 0) return
  const found = unexpected.splice(0)
  throw new Error(`errors on the page:\n${found.join('\n')}`)
})
