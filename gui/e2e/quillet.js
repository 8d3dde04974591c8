// What the end-to-end tests stand on: the real program in serve mode, in a
// temporary folder of its own (program, library database, home folder), and
// Debian's chromium driven by playwright-core.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'

import { chromium } from 'playwright-core'

const program = process.env.QUILLET_BIN
const browserPath = process.env.CHROMIUM_BIN || '/usr/lib/chromium/chromium'

// Starts `quillet --serve` (or `args`) in a new temporary folder whose
// "home" is the user's home folder, with no display. Resolves once the
// program has printed its address.
export async function startQuillet(args = ['--serve']) {
  if (!program) throw new Error('QUILLET_BIN names the program to test')
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-e2e-'))
  const home = path.join(dir, 'home')
  fs.mkdirSync(home)
  fs.copyFileSync(program, path.join(dir, 'quillet'))
  fs.chmodSync(path.join(dir, 'quillet'), 0o755)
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
    fs.rmSync(dir, { recursive: true, force: true })
    throw e
  }
  const origin = new URL(url).origin
  return {
    url,
    origin,
    dir,
    home,
    storage: path.join(home, 'albums'),
    database: path.join(dir, 'quillet.db'),
    output: () => output,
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

// Every file below `dir`, as paths relative to it, sorted.
export function listFiles(dir) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => fs.statSync(path.join(dir, f)).isFile())
    .sort()
}
