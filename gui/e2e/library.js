// A library as a family's would look, for the pages' tests: photos over
// several years and months, some from a camera with a make and model, some
// with positions that a loopback location service turns into places, and
// a few videos; imported by the real program.
import http from 'node:http'
import path from 'node:path'

import { makePhotos, makeVideo, startQuillet } from './quillet.js'

export const PLACES = [
  { lat: 30.2741, lon: 120.1551, country: 'China', province: 'Zhejiang', city: 'Hangzhou' },
  { lat: 39.9042, lon: 116.4074, country: 'China', province: 'Beijing', city: 'Beijing' },
  { lat: 48.8566, lon: 2.3522, country: 'France', province: 'Ile-de-France', city: 'Paris' },
]

// The photos: [folder, day and time, pattern, camera, place index].
const PHOTOS = [
  ['2019/03', '2019:03:10 09:00:00', 'testsrc'],
  ['2019/03', '2019:03:10 09:05:00', 'smptebars'],
  ['2019/03', '2019:03:11 15:30:00', 'rgbtestsrc'],
  ['2020/12', '2020:12:24 18:00:00', 'testsrc', 'Canon', 2],
  ['2020/12', '2020:12:25 10:00:00', 'smptehdbars', 'Canon', 2],
  ['2020/12', '2020:12:31 23:59:59', 'testsrc2', 'Canon', 0],
  ['2020/12', '2020:12:31 23:00:00', 'mandelbrot', 'Canon'],
  ['2021/05', '2021:05:01 12:34:56', 'testsrc', 'Nikon', 1],
  ['2021/05', '2021:05:01 12:35:56', 'smptebars', 'Nikon', 1],
  ['2021/05', '2021:05:02 08:00:00', 'rgbtestsrc', 'Nikon'],
  ['2021/05', '2021:05:03 08:00:00', 'testsrc2'],
  ['2021/05', '2021:05:04 08:00:00', 'yuvtestsrc'],
  ['2021/05', '2021:05:05 08:00:00', 'pal75bars'],
  ['2021/06', '2021:06:01 10:00:00', 'testsrc'],
  ['2021/06', '2021:06:02 10:00:00', 'smptebars'],
  ['2021/06', '2021:06:03 10:00:00', 'rgbtestsrc'],
  ['2021/06', '2021:06:04 10:00:00', 'testsrc2'],
  ['2021/06', '2021:06:05 10:00:00', 'yuvtestsrc'],
  ['2021/06', '2021:06:06 10:00:00', 'pal100bars'],
  ['2022/01', '2022:01:01 00:00:01', 'mandelbrot'],
  ['2022/01', '2022:01:02 00:00:01', 'testsrc'],
  ['2022/01', '2022:01:03 00:00:01', 'smptebars'],
  ['2022/01', '2022:01:04 00:00:01', 'rgbtestsrc'],
  ['2022/01', '2022:01:05 00:00:01', 'testsrc2'],
]

const VIDEOS = [
  ['2021-05-01T10:00:00Z', 'testsrc2'],
  ['2022-01-01T10:00:00Z', 'smptebars'],
]

// A location service on loopback that answers each position with the
// nearest of PLACES.
export async function startPlaces() {
  const asked = []
  const server = http.createServer((req, res) => {
    const m = /^\/api\/locations\/([-\d.]+),([-\d.]+)\/([^/?]*)/.exec(req.url)
    res.setHeader('Content-Type', 'application/json')
    if (!m) {
      res.statusCode = 404
      res.end(JSON.stringify({ code: 404, msg: 'not found' }))
      return
    }
    const [lat, lon] = [Number(m[1]), Number(m[2])]
    asked.push(req.url)
    const place = PLACES.reduce((best, p) =>
      Math.hypot(p.lat - lat, p.lon - lon) < Math.hypot(best.lat - lat, best.lon - lon) ? p : best)
    const addr = `${place.city}, ${place.province}, ${place.country}`
    res.end(JSON.stringify({ code: 0, data: { addr, country: place.country, province: place.province,
      city: place.city, district: '', street: '' } }))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { port: server.address().port, asked, close: () => new Promise((r) => server.close(r)) }
}

// Starts the program on a new library of PHOTOS and VIDEOS, located.
export async function startLibrary() {
  const places = await startPlaces()
  const quillet = await startQuillet(['--serve'], { conf: `htp:\n  ip: 127.0.0.1\n  port: ${places.port}\n` })
  try {
    // A folder named as a Chinese family names it: the names must reach
    // the system intact on every platform.
    const folder = path.join(quillet.home, '家庭相册')
    makePhotos(PHOTOS.map(([, taken, pattern, make, place], i) => ({
      file: path.join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`),
      taken,
      pattern,
      make,
      model: make ? `${make} Model ${i % 3}` : undefined,
      gps: place === undefined ? undefined : [PLACES[place].lat + i * 1e-4, PLACES[place].lon],
    })))
    VIDEOS.forEach(([created, pattern], i) => makeVideo(path.join(folder, `VID_${i}.mp4`), created, pattern))
    await quillet.call('ImportMedias', folder)
    await quillet.call('UpdateMediaLocations')
  } catch (e) {
    await quillet.stop()
    await places.close()
    throw e
  }
  return {
    quillet,
    places,
    photos: PHOTOS.length,
    videos: VIDEOS.length,
    async stop() {
      await quillet.stop()
      await places.close()
    },
  }
}
