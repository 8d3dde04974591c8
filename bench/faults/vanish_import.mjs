// The storage folder taken away in the middle of an import, as a pulled
// drive or a dropped share takes it: renamed, or a bind mount unmounted,
// at a random moment. No later job may lose a record or a backup copy, and
// every photo must be in exactly one place.
//
//   QUILLET_BIN=build/src/quillet node bench/faults/vanish_import.mjs \
//     [--runs 10] [--photos 400] [--before 50] [--seed N] [--max-delay 2000] [--keep]
//
// Runs as root (bind mounts). Each run starts the program afresh (its
// storage folder a bind mount of a "drive" folder in the runs that unmount
// it, a plain folder in those that rename it), imports --before photos and
// backs them up: the library as it stood. Then it imports --photos more and,
// after a delay drawn from [0, max-delay] ms by a PRNG seeded with --seed,
// renames the storage folder away (even runs) or unmounts it (odd runs).
// While the folder is away, a synchronisation, a backup and another import
// are asked for; then the folder comes back and a synchronisation and a
// backup run. What is checked:
//   (a) the import that lost its folder answers storageMissing (or had
//       finished before the folder went), and the jobs asked for while it
//       is away are refused;
//   (b) nothing is filed where the folder was (no media file in the bare
//       mount point, no storage folder made again);
//   (c) the synchronisations drop no record, and the backups delete no
//       copy;
//   (d) every photo, known by its MD5, is in exactly one place: still in
//       the import folder, or in the library with one record;
//   (e) at the end every record has its file and every file its record.
import crypto from 'node:crypto'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { performance } from 'node:perf_hooks'
import { parseArgs } from 'node:util'

import { prng } from './prng.mjs'
import { makePhotos, startQuillet } from '../../gui/e2e/quillet.js'

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '10' },
    photos: { type: 'string', default: '400' },
    before: { type: 'string', default: '50' },
    seed: { type: 'string' },
    'max-delay': { type: 'string', default: '2000' },
    keep: { type: 'boolean', default: false },
  },
})
const RUNS = Number(opts.runs)
const PHOTOS = Number(opts.photos)
const BEFORE = Number(opts.before)
const MAX_DELAY = Number(opts['max-delay'])
const SEED = opts.seed !== undefined ? Number(opts.seed) >>> 0 : crypto.randomInt(2 ** 32)

if (process.getuid() !== 0) {
  console.error('vanish_import.mjs mounts and unmounts folders: run it as root')
  process.exit(2)
}

const md5 = (file) => crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex')
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const pad = (n) => String(n).padStart(2, '0')
const isMedia = (name) => /\.(jpg|JPG|png|PNG|mp4|MP4|mov|MOV)$/.test(name)

// The media files below `dir` (not in the recycle or poster folders), as
// relative paths.
function mediaBelow(dir) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => isMedia(f) && !/(^|\/)(recyclebin|thumbnails)\//.test(f))
    .filter((f) => fs.lstatSync(path.join(dir, f)).isFile())
    .sort()
}

// `count` photos into `folder`, numbered from `first`, each with a date of
// its own and so bytes of its own.
function photos(folder, first, count) {
  const patterns = ['testsrc', 'smptebars', 'rgbtestsrc', 'testsrc2', 'mandelbrot', 'yuvtestsrc']
  const list = []
  for (let i = first; i < first + count; i++) {
    const d = new Date(Date.UTC(2012, 0, 1) + i * 86_400_000 + (i % 24) * 3_600_000 + (i % 60) * 60_000)
    list.push({
      file: path.join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`),
      taken: `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:00`,
      pattern: patterns[i % patterns.length],
      size: '160x120',
    })
  }
  makePhotos(list)
}

// A text table: `rows` are arrays; the first is the heading.
function table(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)))
  return rows.map((r) => r.map((v, c) => String(v).padStart(widths[c])).join('  ')).join('\n')
}

// The answer of a call: "ok" or its error's text.
async function answer(quillet, method, ...args) {
  try {
    await quillet.call(method, ...args)
    return 'ok'
  } catch (e) {
    return String(e.message).replace(/^\w+: \d+ /, '')
  }
}

console.log(`vanish test: ${RUNS} runs, ${BEFORE} + ${PHOTOS} photos, delays in [0, ${MAX_DELAY}] ms, seed ${SEED} (repeat with --seed ${SEED})`)
const random = prng(SEED)
const t0 = performance.now()
const template = fs.mkdtempSync('/var/tmp/quillet-vanish-photos-')
photos(path.join(template, 'before'), 0, BEFORE)
photos(path.join(template, 'more'), BEFORE, PHOTOS)
const originals = new Map()  // md5 -> name
for (const part of ['before', 'more']) {
  for (const f of fs.readdirSync(path.join(template, part))) originals.set(md5(path.join(template, part, f)), f)
}
if (originals.size !== BEFORE + PHOTOS) throw new Error(`only ${originals.size} photos differ`)
console.log(`made ${originals.size} distinct photos in ${((performance.now() - t0) / 1000).toFixed(1)} s`)

const rows = [['run', 'how', 'delay ms', 'import answer', 'filed', 'left', 'away: sync', 'backup', 'import', 'records dropped', 'copies deleted', 'in one place']]
const violations = []
for (let run = 0; run < RUNS; run++) {
  const unmount = run % 2 === 1
  const delay = Math.floor(random() * MAX_DELAY)
  const fail = (text) => violations.push(`run ${run + 1}: ${text}`)
  const quillet = await startQuillet()
  const storage = quillet.storage
  const drive = path.join(quillet.home, 'drive')
  const away = path.join(quillet.home, 'albums.away')
  const backup = path.join(quillet.home, 'albums_backup')
  const source = path.join(quillet.home, 'in')
  // A mount point cannot be renamed: the renamed runs keep the library
  // in a plain folder.
  fs.mkdirSync(drive)
  fs.mkdirSync(storage)
  if (unmount) execFileSync('mount', ['--bind', drive, storage])
  let mounted = unmount
  try {
    fs.cpSync(path.join(template, 'before'), source, { recursive: true })
    if ((await answer(quillet, 'ImportMedias', source)) !== 'ok') fail('the first import failed')
    if ((await answer(quillet, 'BackupMedias')) !== 'ok') fail('the first backup failed')
    const copiesBefore = mediaBelow(backup)

    fs.cpSync(path.join(template, 'more'), source, { recursive: true })
    const importing = answer(quillet, 'ImportMedias', source)
    await sleep(delay)
    if (unmount) {
      execFileSync('umount', ['-l', storage])
      mounted = false
    } else {
      fs.renameSync(storage, away)
    }
    const imported = await importing
    const finishedFirst = imported === 'ok'
    if (!finishedFirst && imported !== `storageMissing: ${storage}`) fail(`the import answered "${imported}"`)

    // (b) nothing where the folder was.
    if (unmount) {
      const stray = mediaBelow(storage)
      if (stray.length) fail(`${stray.length} files filed into the bare mount point`)
    } else if (fs.existsSync(storage)) {
      fail('the storage folder was made again')
    }
    const ids = () => new Set(quillet.query('select id from media').map((r) => r.id))
    const recordsAway = ids()
    const refusals = []
    for (const [method, ...args] of [['SyncMedias'], ['BackupMedias'], ['ImportMedias', source]]) {
      const a = await answer(quillet, method, ...args)
      refusals.push(a.startsWith('storageMissing') ? 'refused' : a)
      if (a === 'ok') fail(`${method} was done while the folder was away`)
    }

    // Back in place.
    if (unmount) {
      execFileSync('mount', ['--bind', drive, storage])
      mounted = true
    } else {
      fs.renameSync(away, storage)
    }
    if ((await answer(quillet, 'SyncMedias')) !== 'ok') fail('the synchronisation after the return failed')
    if ((await answer(quillet, 'BackupMedias')) !== 'ok') fail('the backup after the return failed')
    const library = mediaBelow(storage)
    const backedUp = new Set(mediaBelow(backup))
    const recordsNow = ids()
    const dropped = [...recordsAway].filter((id) => !recordsNow.has(id)).length
    const deleted = copiesBefore.filter((f) => !backedUp.has(f)).length
    if (dropped > 0) fail(`${dropped} records dropped`)
    if (deleted > 0) fail(`${deleted} backup copies deleted`)

    // (d) and (e).
    const where = new Map()  // md5 -> places
    const note = (sum, place) => where.set(sum, [...(where.get(sum) ?? []), place])
    for (const f of library) note(md5(path.join(storage, f)), `library ${f}`)
    for (const f of mediaBelow(source)) note(md5(path.join(source, f)), `source ${f}`)
    let once = 0
    for (const [sum, name] of originals) {
      const places = where.get(sum) ?? []
      if (places.length === 1) once++
      else fail(`${name} is in ${places.length} places${places.length ? ': ' + places.join(', ') : ''}`)
    }
    const rowsByPath = new Set(quillet.query('select dir, name from media').map((r) => `${r.dir}/${r.name}`))
    for (const f of library) if (!rowsByPath.has(f)) fail(`${f} has no record`)
    for (const p of rowsByPath) if (!library.includes(p)) fail(`the record of ${p} has no file`)
    for (const f of library) if (!backedUp.has(f)) fail(`${f} is not in the backup`)
    rows.push([run + 1, unmount ? 'unmounted' : 'renamed', delay, finishedFirst ? 'finished first' : 'storageMissing',
      library.length - BEFORE, mediaBelow(source).length, ...refusals, dropped, deleted, `${once}/${originals.size}`])
  } finally {
    if (mounted) execFileSync('umount', ['-l', storage])
    if (opts.keep) console.log(`run ${run + 1}: kept in ${quillet.dir}`)
    if (opts.keep) await quillet.kill('SIGTERM')
    else await quillet.stop()
  }
}
fs.rmSync(template, { recursive: true, force: true })

console.log()
console.log(table(rows))
if (violations.length) {
  console.log('\nviolations:')
  for (const v of violations.slice(0, 100)) console.log(`  ${v}`)
}
console.log(`\n${violations.length ? 'FAILED' : 'passed'} in ${((performance.now() - t0) / 1000).toFixed(0)} s`)
process.exit(violations.length ? 1 : 0)
