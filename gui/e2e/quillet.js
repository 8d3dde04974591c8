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

// Starts `quillet --serve` (or `args`) in a new temporary folder whose
// "home" is the user's home folder, with no display, and `conf` as its
// conf.yaml when given. Resolves once the program has printed its address.
export async function startQuillet(args = ['--serve'], { conf } = {}) {
  if (!program) throw new Error('QUILLET_BIN names the program to test')
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-e2e-'))
  const home = path.join(dir, 'home')
  fs.mkdirSync(home)
  fs.copyFileSync(program, path.join(dir, 'quillet'))
  fs.chmodSync(path.join(dir, 'quillet'), 0o755)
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

async function launch(dir, args, { removeOnFailure }) {
  const home = path.join(dir, 'home')
  const env = { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: dir, LANGUAGE: 'en_US', TZ: 'UTC' }
  const child = spawn('./quillet', args, { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] })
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
          body: JSON.stringify(args),
        })
      } catch (e) {
        // "fetch failed" alone does not say what the connection did.
        throw new Error(`${method}: ${e.message} (${e.cause?.code ?? ''} ${e.cause?.message ?? ''})`)
      }
      const text = await res.text()
      if (!res.ok) throw new Error(`${method}: ${res.status} ${text}`)
      return text === '' ? undefined : JSON.parse(text)
    },
    // Rows of a query on the library's database.
    query(sql) {
      const out = execFileSync('sqlite3', ['-json', path.join(dir, 'quillet.db'), sql]).toString()
      return out.trim() === '' ? [] : JSON.parse(out)
    },
    // Ends the program with `signal` at once and resolves when it has
    // ended, leaving its folder for restartQuillet.
    async kill(signal = 'SIGKILL') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal)
      return ended
    },
    async stop() {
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
