// A library for the pages' benchmarks: many small photos, so that it is
// large without a long set-up, and camera-sized photos newer than all of
// them, imported by the program itself.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { performance } from 'node:perf_hooks'

export const seconds = (ms) => (ms / 1000).toFixed(3) + ' s'

// Small photos with distinct dates (and so distinct bytes), written from
// one JPEG whose date is patched in place.
export function makeSmallPhotos(folder, count) {
  fs.mkdirSync(folder, { recursive: true })
  const base = path.join(folder, 'base.jpg')
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x72', '-frames:v', '1', base])
  execFileSync('exiftool', ['-q', '-q', '-overwrite_original', '-DateTimeOriginal=2010:01:01 00:00:00', base])
  const bytes = fs.readFileSync(base)
  fs.rmSync(base)
  const stamp = Buffer.from('2010:01:01 00:00:00')
  const at = []
  for (let i = bytes.indexOf(stamp); i >= 0; i = bytes.indexOf(stamp, i + 1)) at.push(i)
  const start = Date.UTC(2010, 0, 1)
  for (let n = 0; n < count; n++) {
    const d = new Date(start + n * 3_600_000)
    const text = `${d.getUTCFullYear()}:${String(d.getUTCMonth() + 1).padStart(2, '0')}:${String(d.getUTCDate()).padStart(2, '0')} ` +
      `${String(d.getUTCHours()).padStart(2, '0')}:00:00`
    for (const i of at) bytes.write(text, i, 'latin1')
    const sub = path.join(folder, String(Math.floor(n / 1000)))
    if (n % 1000 === 0) fs.mkdirSync(sub, { recursive: true })
    fs.writeFileSync(path.join(sub, `small_${n}.jpg`), bytes)
  }
}

// Camera-sized photos, newer than every small one.
export function makeCameraPhotos(folder, count) {
  fs.mkdirSync(folder, { recursive: true })
  const patterns = ['testsrc2', 'smptehdbars', 'mandelbrot', 'rgbtestsrc', 'yuvtestsrc', 'testsrc']
  const files = []
  for (let n = 0; n < count; n++) {
    const file = path.join(folder, `camera_${n}.jpg`)
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      `${patterns[n % patterns.length]}=size=4000x3000`, '-frames:v', '1', '-q:v', '2', file])
    execFileSync('exiftool', ['-q', '-q', '-overwrite_original',
      `-DateTimeOriginal=2024:06:${String(1 + Math.floor(n / 24)).padStart(2, '0')} ${String(n % 24).padStart(2, '0')}:00:00`, '-Make=Bench', '-Model=Camera', file])
    files.push(file)
  }
  return files
}

/**
 * Fills the running program's library with `total` photos, the newest
 * `cameras` of them 4000x3000; answers the camera photos' source files.
 */
export async function fillLibrary(quillet, total, cameras) {
  const source = path.join(quillet.home, 'incoming')
  let t0 = performance.now()
  makeSmallPhotos(path.join(source, 'small'), total - cameras)
  const files = makeCameraPhotos(path.join(source, 'camera'), cameras)
  console.log(`made in ${seconds(performance.now() - t0)}`)
  t0 = performance.now()
  for (const sub of fs.readdirSync(path.join(source, 'small'))) {
    await quillet.call('ImportMedias', path.join(source, 'small', sub))
  }
  const kept = files.map((f) => {
    const copy = path.join(quillet.dir, path.basename(f))
    fs.copyFileSync(f, copy)
    return copy
  })
  await quillet.call('ImportMedias', path.join(source, 'camera'))
  const { medias } = await quillet.call('StatMedias')
  console.log(`imported ${medias} in ${seconds(performance.now() - t0)}`)
  return kept
}
