// The load test: many clients at once against `quillet --serve` holding a
// library of thousands of photos and a few videos, while an import runs.
//
//   QUILLET_BIN=build/src/quillet node bench/faults/load.mjs \
//     [--seconds 60] [--clients 50] [--photos 5000] [--more 500] [--seed N]
//
// Each client repeats, until the time is up, one request drawn at random:
// a page of the list (random page, size, folder, order and search text),
// a thumbnail at a random size (sometimes asked again with its tag, which
// must answer 304), a video's poster, a byte range of a video or of a
// photo's download, the event stream opened and closed, a small good call,
// or a bound call with bad arguments (wrong count, wrong types), which must
// be refused with 400 or 500 and a text. Every answer is checked for what
// its request must get; anything else (another status, an empty refusal, a
// dropped connection, wrong bytes, no answer in 30 s) is a failure.
//
// The program's resident memory, threads and open descriptors are sampled
// before, during (peak) and after the load: 10 s after it, and again once
// the server has had time to let go of everything: it ends an event
// stream as soon as its client closes it (the allowance below, for
// streams closed in the last 15 s, is kept as a margin), and ends idle
// request threads, beyond the few it keeps, after 30 s. The run fails if
// the memory peaks over 1 GB; if 10 s after the load more descriptors are
// open than before, beyond the event streams closed in the last 15 s; or
// if at the end threads or descriptors stay above their level before the
// load.
import crypto from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { performance } from 'node:perf_hooks'
import { parseArgs } from 'node:util'

import { prng } from './prng.mjs'
import { makePhotos, makeVideo, startQuillet } from '../../gui/e2e/quillet.js'

const { values: opts } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    clients: { type: 'string', default: '50' },
    photos: { type: 'string', default: '5000' },
    more: { type: 'string', default: '500' },
    videos: { type: 'string', default: '5' },
    seed: { type: 'string' },
    after: { type: 'string', default: '10' },
  },
})
const SECONDS = Number(opts.seconds)
const CLIENTS = Number(opts.clients)
const PHOTOS = Number(opts.photos)
const MORE = Number(opts.more)
const VIDEOS = Number(opts.videos)
const AFTER = Number(opts.after)
const SEED = opts.seed !== undefined ? Number(opts.seed) >>> 0 : crypto.randomInt(2 ** 32)

const RSS_LIMIT_KB = 1024 * 1024
// Threads idle for this long end, all but the ones the server keeps
// (kIdleEnd and kKeptThreads in src/http/connections.cpp); an event stream
// writes a keep-alive comment this often (src/http/server.cpp).
const IDLE_END_S = 30
const KEPT_THREADS = 8
const STREAM_TICK_S = 15
const SETTLED_S = STREAM_TICK_S + IDLE_END_S + 5
const FD_MARGIN = 4
const REQUEST_TIMEOUT_MS = 30_000

const random = prng(SEED)
const pick = (list) => list[Math.floor(random() * list.length)]
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1))
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const md5 = (file) => crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex')
const pad = (n) => String(n).padStart(2, '0')
const exif = (d) => `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ` +
  `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`

// `count` photos of a few patterns, each taken at its own minute from
// `start`; their digests, which must all differ.
function makeLibraryPhotos(folder, count, start, prefix) {
  const patterns = ['testsrc', 'smptebars', 'rgbtestsrc', 'testsrc2', 'mandelbrot', 'yuvtestsrc']
  const list = []
  for (let i = 0; i < count; i++) {
    list.push({
      file: path.join(folder, String(Math.floor(i / 1000)), `${prefix}_${String(i).padStart(5, '0')}.jpg`),
      taken: exif(new Date(start + i * 97 * 60_000)),
      pattern: patterns[i % patterns.length],
    })
  }
  makePhotos(list)
  return list.map((p) => md5(p.file))
}

// The program's resident memory (kB), threads and open descriptors.
function sample(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1')
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1])
  return { rss: field('VmRSS'), threads: field('Threads'), fds: fs.readdirSync(`/proc/${pid}/fd`).length }
}

// The program's open descriptors by kind: sockets, pipes, the database's
// files and so on.
function descriptorKinds(pid) {
  const kinds = {}
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target
    try {
      target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`)
    } catch {
      continue
    }
    const kind = /^(socket|pipe|anon_inode:[^\]]*)/.exec(target)?.[1] ?? path.basename(target)
    kinds[kind] = (kinds[kind] ?? 0) + 1
  }
  return kinds
}

// One request; resolves with { status, headers, body } or rejects with the
// connection's error.
function send(port, { method = 'GET', target, headers = {}, body, agent }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent }, (res) => {
      const chunks = []
      res.on('data', (d) => chunks.push(d))
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }))
      res.on('error', reject)
    })
    req.setTimeout(REQUEST_TIMEOUT_MS, () => req.destroy(new Error(`no answer in ${REQUEST_TIMEOUT_MS / 1000} s`)))
    req.on('error', reject)
    req.end(body)
  })
}

// Bound calls with bad arguments: none of them reaches a method that
// changes anything, as the refusal comes before the call.
const BAD_CALLS = [
  ['ListMedias', '[]'],
  ['ListMedias', '[{}, {}]'],
  ['StatMedias', '[1]'],
  ['SyncMedias', '[1]'],
  ['ImportMedias', '[]'],
  ['RemoveMedia', '[]'],
  ['StatMedias', 'not json'],
  ['StatMedias', '{"an": "object"}'],
  ['ListMedias', ''],
  ['ImportMedias', '[42]'],
  ['ImportMedias', '[{}]'],
  ['ListMediaDirs', '[7]'],
  ['ListFolders', '[true]'],
  ['ListFolders', '["not/absolute"]'],
  ['RemoveMedia', '["abc"]'],
  ['RemoveMedia', '[[1]]'],
  ['RemoveSimilarMedia', '[{}]'],
  ['SaveSetting', '[5]'],
  ['SaveSetting', '["text"]'],
  ['SaveMedia', '[5]'],
  ['SaveMedia', '[{"dir": 5}]'],
  ['SaveAsDialog', '[1, 2]'],
  ['ListMedias', '[{"nosuch": 1}]'],
  ['ListMedias', '[{"order": "name; drop table media"}]'],
]
const SEARCHES = ['', '', '', '2014', '_3', 'jpg', 'mp4', 'IMG', 'nothing like it', '%', "'", '"', '\\', '日本', 'a'.repeat(300)]

console.log(`load test: ${CLIENTS} clients for ${SECONDS} s on ${PHOTOS} photos and ${VIDEOS} videos while ${MORE} more are imported; seed ${SEED}`)
const quillet = await startQuillet()
const port = Number(new URL(quillet.origin).port)
const cookie = await quillet.cookie()
let t0 = performance.now()
const library = path.join(quillet.home, 'library')
const libraryDigests = makeLibraryPhotos(library, PHOTOS, Date.UTC(2010, 0, 1), 'IMG')
for (let i = 0; i < VIDEOS; i++) {
  makeVideo(path.join(library, `MOV_${i}.mp4`), `2019-0${1 + i}-15T12:00:00Z`, ['testsrc2', 'smptebars', 'rgbtestsrc'][i % 3])
}
const more = path.join(quillet.home, 'more')
const moreDigests = makeLibraryPhotos(more, MORE, Date.UTC(2021, 0, 1), 'NEW')
const distinct = new Set([...libraryDigests, ...moreDigests]).size
if (distinct !== PHOTOS + MORE) throw new Error(`only ${distinct} of ${PHOTOS + MORE} photos differ`)
console.log(`made ${PHOTOS + MORE} distinct photos and ${VIDEOS} videos in ${((performance.now() - t0) / 1000).toFixed(1)} s`)
t0 = performance.now()
await quillet.call('ImportMedias', library)
const stat0 = await quillet.call('StatMedias')
console.log(`imported ${stat0.medias} in ${((performance.now() - t0) / 1000).toFixed(1)} s; library in ${quillet.dir}`)
if (stat0.medias !== PHOTOS + VIDEOS) throw new Error(`the library holds ${stat0.medias} media, not ${PHOTOS + VIDEOS}`)

const media = quillet.query('select dir, name, type, size from media')
const photos = media.filter((m) => m.type === 'Image')
const videos = media.filter((m) => m.type === 'Video')
const months = [...new Set(media.map((m) => m.dir))]

// What happened: answers by action and status, failures named.
const answers = new Map()  // "action status" -> count
const latencies = new Map()  // action -> [ms]
const failures = []
function record(action, status, ms, problem) {
  const key = `${action}\t${status}`
  answers.set(key, (answers.get(key) ?? 0) + 1)
  if (!latencies.has(action)) latencies.set(action, [])
  latencies.get(action).push(ms)
  if (problem) failures.push(`${action}: ${problem}`)
}

const keepAlive = new http.Agent({ keepAlive: true, maxSockets: Infinity })
// Most requests ride kept connections as a browser's do; some open one of
// their own and close it.
const agentOf = () => (random() < 0.1 ? false : keepAlive)
const base = { Cookie: cookie }
const etags = new Map()  // thumbnail target -> its entity tag
const streamsClosed = []  // when each event stream was closed by its client

const ACTIONS = [
  ['list', 25, async () => {
    const conds = {
      page: between(1, 60), size: pick([10, 30, 50, 100]), type: pick(['Image', 'Image', 'Video']),
      order: pick(['datetime_original desc', 'datetime_original asc', 'name asc', '']),
      dir: random() < 0.3 ? pick(months) : '', fulltext: pick(SEARCHES),
    }
    const res = await send(port, { method: 'POST', target: '/api/ListMedias', agent: agentOf(),
      headers: { ...base, 'Content-Type': 'application/json' }, body: JSON.stringify([conds]) })
    if (res.status !== 200) return [res.status, `${JSON.stringify(conds)} answered ${res.status} ${res.body.toString().slice(0, 200)}`]
    const page = JSON.parse(res.body)
    if (!Array.isArray(page.rows) || typeof page.count !== 'number') return [res.status, `${JSON.stringify(conds)}: no rows and count`]
    return [res.status]
  }],
  ['thumbnail', 30, async () => {
    const m = pick(photos)
    const target = `/${m.dir}/${m.name}?t=${pick([`${between(16, 1200)}*${between(16, 1200)}`, `${between(16, 1200)}`, '0*0', '274*274', '548*548'])}`
    const tag = random() < 0.3 ? etags.get(target) : undefined
    const res = await send(port, { target, agent: agentOf(), headers: tag ? { ...base, 'If-None-Match': tag } : base })
    if (tag) return [res.status, res.status === 304 ? undefined : `${target} asked again with its tag answered ${res.status}`]
    if (res.status !== 200) return [res.status, `${target} answered ${res.status} ${res.body.toString().slice(0, 200)}`]
    if (res.headers['content-type'] !== 'image/jpeg' || res.body[0] !== 0xff || res.body[1] !== 0xd8) return [res.status, `${target} is no JPEG`]
    if (res.headers.etag) etags.set(target, res.headers.etag)
    return [res.status]
  }],
  ['poster', 5, async () => {
    const m = pick(videos)
    const target = `/${m.dir}/${m.name}?t${random() < 0.5 ? '' : `=${between(100, 600)}*${between(100, 600)}`}`
    const res = await send(port, { target, agent: agentOf(), headers: base })
    if (res.status !== 200) return [res.status, `${target} answered ${res.status} ${res.body.toString().slice(0, 200)}`]
    if (res.body.subarray(1, 4).toString() !== 'PNG') return [res.status, `${target} is no PNG`]
    return [res.status]
  }],
  ['range', 15, async () => {
    const m = random() < 0.5 ? pick(videos) : pick(photos)
    const file = path.join(quillet.storage, m.dir, m.name)
    const size = fs.statSync(file).size
    const from = between(0, size - 1)
    let range, lo, hi
    switch (between(0, 2)) {
      case 0:
        [lo, hi] = [from, Math.min(size - 1, from + between(0, 65535))]
        range = `bytes=${lo}-${hi}`
        break
      case 1:
        [lo, hi] = [from, size - 1]
        range = `bytes=${lo}-`
        break
      default:
        [lo, hi] = [size - Math.min(size, between(1, 4096)), size - 1]
        range = `bytes=-${size - lo}`
    }
    const target = `/${m.dir}/${m.name}${m.type === 'Image' ? '?download' : ''}`
    const res = await send(port, { target, agent: agentOf(), headers: { ...base, Range: range } })
    if (res.status !== 206) return [res.status, `${target} ${range} answered ${res.status}`]
    const want = fs.readFileSync(file).subarray(lo, hi + 1)
    if (!res.body.equals(want)) return [res.status, `${target} ${range}: ${res.body.length} bytes, not the file's ${want.length} from ${lo}`]
    if (res.headers['content-range'] !== `bytes ${lo}-${hi}/${size}`) return [res.status, `${target} ${range}: Content-Range ${res.headers['content-range']}`]
    return [res.status]
  }],
  ['events', 5, () => new Promise((resolve) => {
    let done = false
    const end = (answer) => {
      if (done) return
      done = true
      resolve(answer)
    }
    const req = http.request({ host: '127.0.0.1', port, path: '/api/events', headers: base, agent: false }, (res) => {
      if (res.statusCode !== 200 || !/^text\/event-stream/.test(res.headers['content-type'] ?? '')) {
        res.resume()
        end([res.statusCode, `the event stream answered ${res.statusCode} ${res.headers['content-type']}`])
        return
      }
      res.once('data', (d) => {
        if (!d.toString().startsWith('retry:')) end([200, `the event stream began with ${JSON.stringify(d.toString().slice(0, 40))}`])
        setTimeout(() => {
          req.destroy()
          streamsClosed.push(performance.now())
          end([200])
        }, between(0, 2000))
      })
      res.on('error', () => {})
    })
    req.setTimeout(REQUEST_TIMEOUT_MS, () => req.destroy(new Error('no answer')))
    req.on('error', (e) => end(['error', `the event stream: ${e.message}`]))
    req.end()
  })],
  ['good call', 5, async () => {
    const [method, body] = pick([['StatMedias', '[]'], ['ListMediaDirs', '["Image"]'], ['ListMediaDirs', '["Video"]']])
    const res = await send(port, { method: 'POST', target: `/api/${method}`, agent: agentOf(),
      headers: { ...base, 'Content-Type': 'application/json' }, body })
    return [res.status, res.status === 200 ? undefined : `${method}${body} answered ${res.status} ${res.body.toString().slice(0, 200)}`]
  }],
  ['bad call', 15, async () => {
    const [method, body] = pick(BAD_CALLS)
    const res = await send(port, { method: 'POST', target: `/api/${method}`, agent: agentOf(),
      headers: { ...base, 'Content-Type': 'application/json' }, body })
    if (res.status !== 400 && res.status !== 500) return [res.status, `${method} ${body} answered ${res.status}`]
    if (res.body.toString().trim() === '') return [res.status, `${method} ${body} answered ${res.status} with no text`]
    return [res.status]
  }],
]
const WEIGHT = ACTIONS.reduce((s, [, w]) => s + w, 0)
function drawAction() {
  let r = random() * WEIGHT
  for (const a of ACTIONS) if ((r -= a[1]) < 0) return a
  return ACTIONS[0]
}

const pid = quillet.pid
await sleep(2000)
const before = sample(pid)
const kindsBefore = descriptorKinds(pid)
let peak = { ...before }
const series = []
const sampler = setInterval(() => {
  try {
    const s = sample(pid)
    series.push(s)
    peak = { rss: Math.max(peak.rss, s.rss), threads: Math.max(peak.threads, s.threads), fds: Math.max(peak.fds, s.fds) }
  } catch (e) {
    failures.push(`the program could not be sampled: ${e.message}`)
  }
}, 250)

// One stream watches the whole load, as an open page does: it must
// stay open and bring the import's progress.
let progress = 0
let watcherEnded = null
const watcher = http.request({ host: '127.0.0.1', port, path: '/api/events', headers: base, agent: false }, (res) => {
  res.setEncoding('utf8')
  res.on('data', (d) => (progress += (d.match(/^event: importMedias$/gm) ?? []).length))
  res.on('end', () => (watcherEnded ??= 'ended'))
  res.on('error', (e) => (watcherEnded ??= e.message))
})
watcher.on('error', (e) => (watcherEnded ??= e.message))
watcher.end()

const loadStart = performance.now()
const deadline = loadStart + SECONDS * 1000
const importStart = performance.now()
let importAnswer = null
let importMs = null
const importing = send(port, { method: 'POST', target: '/api/ImportMedias', agent: false,
  headers: { ...base, 'Content-Type': 'application/json' }, body: JSON.stringify([more]) })
  .then((res) => (importAnswer = `${res.status} ${res.body.toString()}`), (e) => (importAnswer = `error ${e.message}`))
  .finally(() => (importMs = performance.now() - importStart))

async function client() {
  while (performance.now() < deadline) {
    const [name, , run] = drawAction()
    const t = performance.now()
    let status, problem
    try {
      [status, problem] = await run()
    } catch (e) {
      [status, problem] = ['error', `${e.message} (${e.code ?? 'no code'})`]
    }
    record(name, status, performance.now() - t, problem)
  }
}
await Promise.all(Array.from({ length: CLIENTS }, client))
const loadMs = performance.now() - loadStart
await importing
const during = { ...peak }
const loadEnd = performance.now()
const watcherState = watcherEnded
watcher.destroy()
streamsClosed.push(performance.now())
keepAlive.destroy()

await sleep(AFTER * 1000)
const after = sample(pid)
const kindsAfter = descriptorKinds(pid)
const tick = performance.now() - STREAM_TICK_S * 1000
const unnoticed = streamsClosed.filter((t) => t > tick).length
await sleep(Math.max(0, loadEnd + SETTLED_S * 1000 - performance.now()))
clearInterval(sampler)
const settled = sample(pid)
const kindsSettled = descriptorKinds(pid)
const stat1 = await quillet.call('StatMedias')

// The verdicts.
if (!importAnswer?.startsWith('200')) failures.push(`the import during the load answered ${importAnswer}`)
if (stat1.medias !== PHOTOS + VIDEOS + MORE || stat1.files !== stat1.medias) {
  failures.push(`after the load the library holds ${stat1.medias} records and ${stat1.files} files, not ${PHOTOS + VIDEOS + MORE}`)
}
if (watcherState) failures.push(`the watching event stream ended during the load: ${watcherState}`)
if (progress === 0) failures.push('the watching event stream brought no progress of the import')
if (during.rss > RSS_LIMIT_KB) failures.push(`resident memory peaked at ${(during.rss / 1024).toFixed(0)} MB`)
if (after.fds > before.fds + unnoticed + FD_MARGIN) {
  failures.push(`${after.fds} descriptors open ${AFTER} s after the load, ${before.fds} before, ${unnoticed} event streams closed in the last ${STREAM_TICK_S} s`)
}
if (settled.fds > before.fds + FD_MARGIN) failures.push(`${settled.fds} descriptors open ${SETTLED_S} s after the load, ${before.fds} before`)
if (settled.threads > before.threads + KEPT_THREADS) {
  failures.push(`${settled.threads} threads ${SETTLED_S} s after the load, ${before.threads} before (up to ${KEPT_THREADS} idle ones are kept)`)
}
if ((kindsSettled.socket ?? 0) > (kindsBefore.socket ?? 0)) {
  failures.push(`${kindsSettled.socket} sockets open after the load, ${kindsBefore.socket ?? 0} before`)
}

function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)))
  return rows.map((r) => r.map((c, i) => (typeof c === 'number' ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join('  ')).join('\n')
}
const quantile = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))]
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`
const kindsText = (k) => Object.entries(k).sort().map(([n, c]) => `${n} ${c}`).join(', ')

console.log()
const answerRows = [['action', 'status', 'answers']]
for (const [key, n] of [...answers].sort()) answerRows.push([...key.split('\t'), n])
console.log(table(answerRows))
console.log()
const timeRows = [['action', 'requests', 'p50 ms', 'p95 ms', 'max ms']]
for (const [name, xs] of [...latencies].sort()) {
  xs.sort((a, b) => a - b)
  timeRows.push([name, xs.length, Math.round(quantile(xs, 0.5)), Math.round(quantile(xs, 0.95)), Math.round(xs.at(-1))])
}
const total = [...latencies.values()].reduce((s, xs) => s + xs.length, 0)
console.log(table(timeRows))
console.log(`\n${total} requests in ${(loadMs / 1000).toFixed(1)} s: ${(total / (loadMs / 1000)).toFixed(0)} a second`)
console.log(`import of ${MORE} during the load: ${importAnswer?.trim() || '-'} in ${(importMs / 1000).toFixed(1)} s; ${progress} progress events on the watching stream`)
console.log()
console.log(table([
  ['program', 'resident', 'threads', 'descriptors'],
  ['before the load', mb(before.rss), before.threads, before.fds],
  ['peak during it', mb(during.rss), during.threads, during.fds],
  [`${AFTER} s after`, mb(after.rss), after.threads, after.fds],
  [`${SETTLED_S} s after`, mb(settled.rss), settled.threads, settled.fds],
]))
console.log(`(${AFTER} s after the load, ${unnoticed} event streams had been closed by their clients less than ${STREAM_TICK_S} s before)`)
console.log(`\ndescriptors before: ${kindsText(kindsBefore)}`)
console.log(`descriptors ${AFTER} s after: ${kindsText(kindsAfter)}`)
console.log(`descriptors ${SETTLED_S} s after: ${kindsText(kindsSettled)}`)
console.log(`\nfailures: ${failures.length}`)
for (const f of failures.slice(0, 60)) console.log(`  ${f}`)
if (failures.length > 60) console.log(`  ... and ${failures.length - 60} more`)
if (failures.length) {
  console.log(`\nthe library is kept in ${quillet.dir}; seed ${SEED}`)
  await quillet.kill('SIGTERM')
} else {
  await quillet.stop()
}
process.exit(failures.length ? 1 : 0)
