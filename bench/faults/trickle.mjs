// Trickling clients: many connections that each send their request head
// one byte at a time, against `quillet --serve`, while a real page request
// and a real bound call are timed.
//
//   QUILLET_BIN=build/src/quillet node bench/faults/trickle.mjs \
//     [--connections 1500] [--every 2] [--seconds 40] [--max-wait 5]
//
// Each trickling connection sends one byte of an ordinary request head
// every `--every` seconds, so its head would take many minutes to finish.
// When the server closes one, another takes its place, so that as many
// trickle for the whole run. Every second, a page ("/") and a call
// (StatMedias) are asked for, each on a connection of its own, and timed
// from the request to the last byte of the answer. The run fails (exits
// non-zero) when a page or call fails or waits longer than `--max-wait`
// seconds. It prints the times before and while the connections trickle,
// how long the server let a trickling connection live, and the program's
// threads and descriptors (from /proc).
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import { performance } from 'node:perf_hooks'
import { parseArgs } from 'node:util'

import { startQuillet } from '../../gui/e2e/quillet.js'

const { values: opts } = parseArgs({
  options: {
    connections: { type: 'string', default: '1500' },
    every: { type: 'string', default: '2' },
    seconds: { type: 'string', default: '40' },
    'max-wait': { type: 'string', default: '5' },
  },
})
const CONNECTIONS = Number(opts.connections)
const EVERY_MS = Number(opts.every) * 1000
const SECONDS = Number(opts.seconds)
const MAX_WAIT_MS = Number(opts['max-wait']) * 1000
const REQUEST_TIMEOUT_MS = 120_000
const TICKS = 20 // each tick feeds a twentieth of the connections

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function sample(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1')
  const threads = Number(/^Threads:\s+(\d+)/m.exec(status)?.[1])
  return { threads, fds: fs.readdirSync(`/proc/${pid}/fd`).length }
}

// One request on a connection of its own; resolves with its status and
// time in ms, or with the error that ended it.
function timed(port, { method = 'GET', target, headers = {}, body }) {
  const t = performance.now()
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (res) => {
      res.resume()
      res.on('end', () => resolve({ status: res.statusCode, ms: performance.now() - t }))
      res.on('error', (e) => resolve({ status: e.message, ms: performance.now() - t }))
    })
    req.setTimeout(REQUEST_TIMEOUT_MS, () => req.destroy(new Error(`no answer in ${REQUEST_TIMEOUT_MS / 1000} s`)))
    req.on('error', (e) => resolve({ status: e.message, ms: performance.now() - t }))
    req.end(body)
  })
}

const quillet = await startQuillet()
const port = Number(new URL(quillet.origin).port)
const cookie = await quillet.cookie()
const page = () => timed(port, { target: '/' })
const call = () =>
  timed(port, {
    method: 'POST',
    target: '/api/StatMedias',
    headers: { Cookie: cookie, 'Content-Type': 'application/json' },
    body: '[]',
  })

const before = { page: [], call: [] }
for (let i = 0; i < 5; i++) {
  before.page.push(await page())
  before.call.push(await call())
}
const idle = sample(quillet.pid)

// The head a browser would send, less its last blank line, which never comes.
const HEAD =
  `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
  'User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n' +
  'Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n' +
  'Accept-Language: en-US,en;q=0.9\r\nAccept-Encoding: gzip, deflate, br\r\n' +
  `Cookie: ${cookie}\r\n`

let running = true
const tricklers = new Set()
const lifetimes = [] // ms from connect to the server's close
let opened = 0
let refused = 0
function trickle() {
  const t = { socket: net.connect(port, '127.0.0.1'), sent: 0, since: null }
  opened++
  tricklers.add(t)
  t.socket.setNoDelay(true)
  t.socket.on('connect', () => (t.since = performance.now()))
  t.socket.on('data', () => {}) // an answer (408) is read and dropped
  t.socket.on('error', () => {})
  t.socket.on('close', () => {
    tricklers.delete(t)
    if (t.since === null) refused++
    else if (running) lifetimes.push(performance.now() - t.since)
    if (running) trickle()
  })
}
for (let i = 0; i < CONNECTIONS; i++) trickle()
let tick = 0
const feeder = setInterval(() => {
  let i = 0
  for (const t of tricklers) {
    if (i++ % TICKS !== tick || t.since === null || t.sent >= HEAD.length) continue
    t.socket.write(HEAD[t.sent++])
  }
  tick = (tick + 1) % TICKS
}, EVERY_MS / TICKS)

let peak = { threads: 0, fds: 0 }
const sampler = setInterval(() => {
  const s = sample(quillet.pid)
  peak = { threads: Math.max(peak.threads, s.threads), fds: Math.max(peak.fds, s.fds) }
}, 250)

await sleep(3000) // all connected and trickling
const during = { page: [], call: [] }
const end = performance.now() + SECONDS * 1000
while (performance.now() < end) {
  const next = performance.now() + 1000
  const [p, c] = await Promise.all([page(), call()])
  during.page.push(p)
  during.call.push(c)
  await sleep(Math.max(0, next - performance.now()))
}
const trickling = tricklers.size
running = false
clearInterval(feeder)
clearInterval(sampler)
for (const t of tricklers) t.socket.destroy()
await quillet.stop()

const failures = []
const summary = (name, xs) => {
  const ms = xs.map((x) => x.ms).sort((a, b) => a - b)
  const bad = xs.filter((x) => x.status !== 200)
  for (const x of bad) failures.push(`${name}: ${x.status} after ${(x.ms / 1000).toFixed(1)} s`)
  for (const x of xs.filter((x) => x.status === 200 && x.ms > MAX_WAIT_MS)) {
    failures.push(`${name}: answered after ${(x.ms / 1000).toFixed(1)} s`)
  }
  const q = (f) => ms[Math.min(ms.length - 1, Math.floor(f * ms.length))]
  return `${name.padEnd(14)} ${String(xs.length).padStart(4)}  p50 ${q(0.5).toFixed(1).padStart(8)} ms  max ${ms.at(-1).toFixed(1).padStart(8)} ms`
}
console.log(`trickle: ${CONNECTIONS} connections, one byte each every ${EVERY_MS / 1000} s, for ${SECONDS} s`)
console.log(`before:  threads ${idle.threads}, descriptors ${idle.fds}`)
console.log(summary('page before', before.page))
console.log(summary('call before', before.call))
console.log(summary('page trickling', during.page))
console.log(summary('call trickling', during.call))
lifetimes.sort((a, b) => a - b)
const s = (ms) => `${(ms / 1000).toFixed(1)} s`
console.log(
  `tricklers: ${opened} opened, ${trickling} trickling at the end, ${lifetimes.length} closed by the server` +
    (lifetimes.length ? ` after ${s(lifetimes[0])} to ${s(lifetimes.at(-1))} (median ${s(lifetimes[lifetimes.length >> 1])})` : '') +
    (refused ? `, ${refused} refused` : ''),
)
console.log(`program: peak threads ${peak.threads}, peak descriptors ${peak.fds}`)
if (failures.length) {
  console.log(`\nFAILED:\n  ${failures.slice(0, 20).join('\n  ')}`)
  process.exit(1)
}
console.log('\npassed')
