// The crash test of import: the program is killed (SIGKILL) at random
// moments of an import, started again in the same folder and made to
// synchronise, and after each restart the library and the source folder
// must still hold every photo exactly once, whole.
//
//   QUILLET_BIN=build/src/quillet node bench/faults/kill_import.mjs \
//     [--kills 30] [--photos 1000] [--seed N] [--max-delay 200] [--keep]
//
// Each round imports what is left in the source folder and kills the
// program after a delay drawn uniformly from [0, max-delay] ms by a PRNG
// seeded with --seed (printed, so that a run can be repeated as closely as
// timing allows). After the kills, one import and one synchronisation run
// to their end and the library must hold every photo.
//
// What is checked after every restart and synchronisation:
//   (a) each photo, known by the MD5 taken when it was made, is in the
//       library with exactly one record whose file is present and whole,
//       or still in the source folder unchanged; a photo in both counts
//       only if the source copy is unchanged;
//   (b) every media file below the storage folder (less the recycle and
//       poster folders) has a record and its content has the digest its
//       name carries; every file of the recycle folder is one of the
//       photos, whole; temporary files ("." name ".part-" pid "-" n) are
//       listed and never matched by a media pattern;
//   (c) no record points at a missing file;
// and the database passes SQLite's integrity check.
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { performance } from 'node:perf_hooks'
import { parseArgs } from 'node:util'

import { prng } from './prng.mjs'
import { makePhotos, restartQuillet, startQuillet } from '../../gui/e2e/quillet.js'

const { values: opts } = parseArgs({
  options: {
    kills: { type: 'string', default: '30' },
    photos: { type: 'string', default: '1000' },
    seed: { type: 'string' },
    'max-delay': { type: 'string', default: '200' },
    keep: { type: 'boolean', default: false },
  },
})
const KILLS = Number(opts.kills)
const PHOTOS = Number(opts.photos)
const MAX_DELAY = Number(opts['max-delay'])
const SEED = opts.seed !== undefined ? Number(opts.seed) >>> 0 : crypto.randomInt(2 ** 32)

// The media patterns of the program: "*" and each of kMediaExts
// (src/base/text.h), matched as fnmatch does without FNM_PERIOD, so a
// hidden name is matched too.
const MEDIA_EXTS = ['.JPG', '.PNG', '.jpg', '.png', '.MOV', '.MP4', '.mov', '.mp4']
const RECYCLE = 'recyclebin'
const POSTERS = 'thumbnails'
const MARKER = '.quillet-library'
const isMedia = (name) => MEDIA_EXTS.some((e) => name.endsWith(e))
const isTemporary = (name) => /^\..+\.part-\d+-\d+$/.test(name)

const md5 = (file) => crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex')
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const pad = (n) => String(n).padStart(2, '0')

// Every file below `dir` (relative paths), hidden ones included.
function walk(dir) {
  if (!fs.existsSync(dir)) return []
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => fs.lstatSync(path.join(dir, f)).isFile())
    .sort()
}

// PHOTOS small photos of a few patterns, each taken at another hour of
// another day, so that no two have the same bytes.
function makeOriginals(folder) {
  const patterns = ['testsrc', 'smptebars', 'rgbtestsrc', 'testsrc2', 'mandelbrot', 'yuvtestsrc', 'smptehdbars', 'pal75bars']
  const list = []
  for (let i = 0; i < PHOTOS; i++) {
    const d = new Date(Date.UTC(2015, 0, 1) + i * 86_400_000 + (i % 24) * 3_600_000 + (i % 60) * 60_000)
    list.push({
      file: path.join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`),
      taken: `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:00`,
      pattern: patterns[i % patterns.length],
    })
  }
  makePhotos(list)
  const originals = new Map()  // md5 -> name in the source folder
  for (const p of list) originals.set(md5(p.file), path.basename(p.file))
  if (originals.size !== PHOTOS) throw new Error(`only ${originals.size} of ${PHOTOS} photos differ`)
  return originals
}

// The state of the library and the source folder against the originals:
// counts, temporary files and every violation found, each named.
function check(quillet, source, originals, stage, { final = false } = {}) {
  const violations = []
  const fail = (text) => violations.push(`${stage}: ${text}`)
  const storage = quillet.storage

  const integrity = quillet.query('pragma integrity_check').map((r) => r.integrity_check).join('; ')
  if (integrity !== 'ok') fail(`the database is damaged: ${integrity}`)
  const records = quillet.query('select id, dir, name, file_hash from media')
  const byHash = new Map()
  const byPath = new Map()
  for (const r of records) {
    byHash.set(r.file_hash, [...(byHash.get(r.file_hash) ?? []), r])
    const where = `${r.dir}/${r.name}`
    byPath.set(where, [...(byPath.get(where) ?? []), r])
  }
  for (const [where, rs] of byPath) if (rs.length > 1) fail(`${rs.length} records for the file ${where}`)

  // (c) every record's file is there, with the record's digest.
  const whole = new Set()  // ids of records whose file is present and whole
  for (const r of records) {
    const file = path.join(storage, r.dir, r.name)
    if (!fs.existsSync(file)) {
      fail(`record ${r.id} points at the missing file ${r.dir}/${r.name}`)
      continue
    }
    const sum = md5(file)
    if (sum !== r.file_hash) fail(`record ${r.id}: ${r.dir}/${r.name} has the digest ${sum}, the record says ${r.file_hash}`)
    else whole.add(r.id)
    if (!originals.has(r.file_hash)) fail(`record ${r.id} (${r.dir}/${r.name}) is of no photo made by the test`)
    if (isTemporary(r.name)) fail(`record ${r.id} names the temporary file ${r.dir}/${r.name}`)
  }

  // (b) the storage folder: media files with records and right digests;
  // the recycle folder holds whole photos only; temporary files listed.
  const temporaries = []
  const others = []
  let recycled = 0
  for (const rel of walk(storage)) {
    const name = path.basename(rel)
    const file = path.join(storage, rel)
    if (isTemporary(name)) {
      temporaries.push(path.join('albums', rel))
      if (isMedia(name)) fail(`the temporary file ${rel} is matched by a media pattern`)
      continue
    }
    const parts = rel.split(path.sep)
    if (parts.includes(RECYCLE)) {
      if (!isMedia(name)) continue
      recycled++
      if (!originals.has(md5(file))) fail(`${rel} in the recycle folder is no whole photo`)
      continue
    }
    if (parts.includes(POSTERS)) continue
    if (rel === MARKER) continue  // says whose folder it is
    if (!isMedia(name)) {
      others.push(rel)
      continue
    }
    const dir = parts.slice(0, -1).join('/')
    if (!byPath.has(`${dir}/${name}`)) fail(`${rel} has no record`)
    const digest = /_([0-9a-f]{32})\.[^.]+$/.exec(name)?.[1]
    const sum = md5(file)
    if (digest === undefined) fail(`${rel} carries no digest in its name`)
    else if (digest !== sum) fail(`${rel} is half-written or changed: its digest is ${sum}`)
  }
  for (const rel of walk(source)) {
    if (isTemporary(path.basename(rel))) temporaries.push(path.join(path.basename(source), rel))
  }

  // (a) each photo filed once, or still in the source folder unchanged.
  let filed = 0
  let inSource = 0
  let both = 0
  for (const [sum, name] of originals) {
    const rs = byHash.get(sum) ?? []
    if (rs.length > 1) fail(`${name} has ${rs.length} records`)
    const isFiled = rs.length === 1 && whole.has(rs[0].id)
    const src = path.join(source, name)
    let isInSource = false
    if (fs.existsSync(src)) {
      if (md5(src) === sum) isInSource = true
      else fail(`${name} in the source folder has changed`)
    }
    if (isFiled) filed++
    if (isInSource) inSource++
    if (isFiled && isInSource) both++
    if (!isFiled && !isInSource) {
      const where = rs.length === 0 ? 'no record' : 'a record whose file is missing or damaged'
      fail(`${name} (${sum}) is lost: ${where}, and not in the source folder`)
    }
    if (final && !isFiled) fail(`${name} is not in the library after the last import`)
  }
  if (final && inSource > 0) fail(`${inSource} photos are still in the source folder after the last import`)
  const names = new Set(originals.values())
  for (const rel of walk(source)) {
    if (!isTemporary(path.basename(rel)) && !names.has(rel)) fail(`the source folder holds the stranger ${rel}`)
  }
  if (others.length) fail(`the storage folder holds files of no media kind: ${others.join(', ')}`)
  return { records: records.length, filed, inSource, both, recycled, temporaries, violations }
}

// A text table: `rows` are arrays; the first is the heading.
function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)))
  return rows.map((r) => r.map((c, i) => (typeof c === 'number' ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join('  ')).join('\n')
}

const random = prng(SEED)
console.log(`kill test: ${KILLS} kills, ${PHOTOS} photos, delays in [0, ${MAX_DELAY}] ms, seed ${SEED} (repeat with --seed ${SEED})`)

let quillet = await startQuillet()
const source = path.join(quillet.home, 'incoming')
let t0 = performance.now()
const originals = makeOriginals(source)
console.log(`made ${originals.size} distinct photos in ${((performance.now() - t0) / 1000).toFixed(1)} s; library in ${quillet.dir}`)

const rows = [['kill', 'delay ms', 'import', 'sync ms', 'synced', 'records', 'filed', 'in source', 'both', 'recycled', 'temps', 'violations']]
const violations = []
let last
let ok = true

// Synchronises the running program and checks the library: the row's
// figures from "sync ms" on.
async function syncAndCheck(stage, options) {
  const before = quillet.query('select count(*) as n from media')[0].n
  const t = performance.now()
  let syncMs
  try {
    await quillet.call('SyncMedias')
    syncMs = Math.round(performance.now() - t)
  } catch (e) {
    // Killed before it filed anything, the program has made no storage
    // folder yet, and synchronising refuses a missing one.
    if (/storageUnreadable/.test(e.message) && before === 0 && !fs.existsSync(quillet.storage)) {
      syncMs = 'no storage'
    } else {
      violations.push(`${stage}: SyncMedias failed: ${e.message}`)
      syncMs = 'failed'
    }
  }
  last = check(quillet, source, originals, stage, options)
  violations.push(...last.violations)
  return [syncMs, last.records - before, last.records, last.filed, last.inSource, last.both, last.recycled,
    last.temporaries.length, last.violations.length]
}

try {
  for (let k = 1; k <= KILLS; k++) {
    const delay = Math.round(random() * MAX_DELAY)
    let outcome = 'killed'
    const importing = quillet.call('ImportMedias', source).then(
      () => (outcome = 'ended'),
      (e) => { if (!/fetch failed|other side closed|ECONNRESET|socket/i.test(String(e.cause ?? e))) outcome = `error: ${e.message}` })
    await sleep(delay)
    await quillet.kill('SIGKILL')
    await importing
    quillet = await restartQuillet(quillet)
    rows.push([k, delay, outcome, ...await syncAndCheck(`after kill ${k}`)])
  }
  // The last import and synchronisation, to their end.
  let outcome = 'ended'
  await quillet.call('ImportMedias', source).catch((e) => (outcome = `error: ${e.message}`))
  rows.push(['final', '-', outcome, ...await syncAndCheck('final', { final: true })])
} catch (e) {
  ok = false
  violations.push(`the test could not go on: ${e.stack ?? e}`)
}

console.log()
console.log(table(rows))
console.log()
console.log(table([
  ['figure', 'value'],
  ['seed', SEED],
  ['kills', KILLS],
  ['photos', PHOTOS],
  ['photos filed', last?.filed ?? '-'],
  ['left in source', last?.inSource ?? '-'],
  ['in the recycle folder', last?.recycled ?? '-'],
  ['temporaries left', last?.temporaries.length ?? '-'],
  ['violations', violations.length],
]))
if (last?.temporaries.length) {
  console.log('\ntemporary files left (no media pattern matches them):')
  for (const t of last.temporaries) console.log(`  ${t}`)
}
if (violations.length) {
  console.log('\nviolations:')
  for (const v of violations.slice(0, 100)) console.log(`  ${v}`)
  if (violations.length > 100) console.log(`  ... and ${violations.length - 100} more`)
}
if (violations.length || !ok || opts.keep) {
  console.log(`\nthe library is kept in ${quillet.dir}; the program is stopped`)
  await quillet.kill('SIGTERM')
} else {
  await quillet.stop()
}
process.exit(violations.length ? 1 : 0)
