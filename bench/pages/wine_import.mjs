// The Windows build under Wine beside the Linux build, on one machine in
// one run: the import of 300 camera-sized photos (4000x3000 JPEGs), then
// the 30 thumbnails of a page of the photo screen, asked six at a time as a
// browser asks them.
//
//   QUILLET_BIN=build/src/quillet QUILLET_WINDOWS_BIN=build-windows/dist/quillet.exe \
//     node bench/pages/wine_import.mjs [photos]
//
// Both programs import copies of the same files. Wine's own cost (its
// system calls, its file system layer) is in the Windows figures: the
// ratio is what a Windows user would see at most, not what Windows costs.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { performance } from 'node:perf_hooks'

import { seconds } from './bench_library.mjs'
import { startQuillet } from '../../gui/e2e/quillet.js'

const total = Number(process.argv[2] ?? 300)
const PAGE = 30
const EDGE = 548
const programs = [
  ['linux', process.env.QUILLET_BIN],
  ['windows (wine)', process.env.QUILLET_WINDOWS_BIN],
]
for (const [name, bin] of programs) {
  if (!bin || !fs.existsSync(bin)) throw new Error(`no ${name} program: set QUILLET_BIN and QUILLET_WINDOWS_BIN`)
}

// `count` 4000x3000 JPEGs from six pictures, each with a date of its own
// written into the same place of its bytes, so that every file differs.
function makePhotos(folder, count) {
  fs.mkdirSync(folder, { recursive: true })
  const patterns = ['testsrc2', 'smptehdbars', 'mandelbrot', 'rgbtestsrc', 'yuvtestsrc', 'testsrc']
  const sources = patterns.map((pattern, i) => {
    const file = path.join(folder, `source_${i}.jpg`)
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=4000x3000`,
      '-frames:v', '1', '-q:v', '2', file])
    execFileSync('exiftool', ['-q', '-q', '-overwrite_original', '-DateTimeOriginal=2024:01:01 00:00:00',
      '-Make=Bench', '-Model=Camera', file])
    const bytes = fs.readFileSync(file)
    fs.rmSync(file)
    return bytes
  })
  const stamp = Buffer.from('2024:01:01 00:00:00')
  for (let n = 0; n < count; n++) {
    const bytes = Buffer.from(sources[n % sources.length])
    const d = new Date(Date.UTC(2024, 0, 1) + n * 3_600_000)
    const text = `${d.getUTCFullYear()}:${String(d.getUTCMonth() + 1).padStart(2, '0')}:` +
      `${String(d.getUTCDate()).padStart(2, '0')} ${String(d.getUTCHours()).padStart(2, '0')}:00:00`
    for (let i = bytes.indexOf(stamp); i >= 0; i = bytes.indexOf(stamp, i + 1)) bytes.write(text, i, 'latin1')
    fs.writeFileSync(path.join(folder, `IMG_${String(n).padStart(4, '0')}.jpg`), bytes)
  }
}

// The thumbnails of the newest `PAGE` photos, `parallel` at a time.
async function thumbnails(quillet, parallel = 6) {
  const rows = quillet.query(`SELECT dir, name FROM media ORDER BY datetime_original DESC LIMIT ${PAGE}`)
  const cookie = await quillet.cookie()
  const t0 = performance.now()
  let next = 0
  let bytes = 0
  await Promise.all(Array.from({ length: parallel }, async () => {
    while (next < rows.length) {
      const row = rows[next++]
      const res = await fetch(`${quillet.origin}/${row.dir}/${encodeURIComponent(row.name)}?t=${EDGE}*${EDGE}`,
        { headers: { Cookie: cookie } })
      if (!res.ok) throw new Error(`thumbnail of ${row.dir}/${row.name}: ${res.status}`)
      bytes += (await res.arrayBuffer()).byteLength
    }
  }))
  return { ms: performance.now() - t0, count: rows.length, bytes }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-wine-'))
try {
  let t0 = performance.now()
  const source = path.join(work, 'photos')
  makePhotos(source, total)
  console.log(`${total} photos of 4000x3000 made in ${seconds(performance.now() - t0)}`)
  const figures = []
  for (const [name, bin] of programs) {
    const quillet = await startQuillet(['--serve'], { bin })
    try {
      const incoming = path.join(quillet.home, 'incoming')
      fs.cpSync(source, incoming, { recursive: true })
      t0 = performance.now()
      const summary = await quillet.call('ImportMedias', incoming)
      const imported = performance.now() - t0
      const { medias } = await quillet.call('StatMedias')
      if (medias !== total) throw new Error(`${name}: ${medias} of ${total} imported: ${JSON.stringify(summary)}`)
      const thumbs = await thumbnails(quillet)
      figures.push({ name, imported, thumbs })
    } finally {
      await quillet.stop()
    }
  }
  const [linux, windows] = figures
  const row = (what, a, b) => console.log(`${what.padEnd(28)} ${seconds(a).padStart(10)} ${seconds(b).padStart(16)} ${(b / a).toFixed(2).padStart(7)}x`)
  console.log(`${''.padEnd(28)} ${'linux'.padStart(10)} ${'windows (wine)'.padStart(16)} ${'ratio'.padStart(8)}`)
  row(`import of ${total} photos`, linux.imported, windows.imported)
  row(`${PAGE} thumbnails (${EDGE} px)`, linux.thumbs.ms, windows.thumbs.ms)
} finally {
  fs.rmSync(work, { recursive: true, force: true })
}
