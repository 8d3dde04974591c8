// The shared store's questions to the program, with a transport whose
// answers the test hands out in any order: a burst of changes asks for the
// library's numbers once more at most, and the window is asked about once.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { useAppStore } from '../src/stores/app.js'

let requests
beforeEach(() => {
  setActivePinia(createPinia())
  requests = []
  vi.stubGlobal('fetch', (url) =>
    new Promise((resolve) => {
      const answer = (status, body) => resolve(new Response(body, { status }))
      requests.push({ method: new URL(url, 'http://x').pathname.slice(5), answer })
    }))
})
afterEach(() => vi.unstubAllGlobals())

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('the library numbers', () => {
  test('changes while a question runs ask once more, and the last answer stays', async () => {
    const store = useAppStore()
    const first = store.refreshStat()
    const during = [store.refreshStat(), store.refreshStat(), store.refreshStat()]
    await flush()
    expect(requests.map((r) => r.method)).toEqual(['StatMedias'])
    requests[0].answer(200, JSON.stringify({ files: 1, medias: 1 }))
    await flush()
    expect(requests.map((r) => r.method)).toEqual(['StatMedias', 'StatMedias'])
    requests[1].answer(200, JSON.stringify({ files: 3, medias: 2 }))
    await Promise.all([first, ...during])
    expect(store.stat).toEqual({ files: 3, medias: 2 })
    // Asked again once it has answered, it asks again.
    const later = store.refreshStat()
    await flush()
    expect(requests).toHaveLength(3)
    requests[2].answer(200, JSON.stringify({ files: 0, medias: 0 }))
    await later
    expect(store.stat).toEqual({ files: 0, medias: 0 })
  })

  test('a refusal empties the numbers and reaches the caller', async () => {
    const store = useAppStore()
    store.stat = { files: 4, medias: 4 }
    const asked = store.refreshStat()
    await flush()
    requests[0].answer(500, 'storageUnreadable')
    await expect(asked).rejects.toBe('storageUnreadable')
    expect(store.stat).toEqual({ files: null, medias: null })
  })
})

describe('the window', () => {
  test.each([
    [200, 'true', true],
    [200, 'false', false],
    [404, 'no method HasWindow', null],
  ])('an answer %i %s leaves hasWindow %s, asked once', async (status, body, hasWindow) => {
    const store = useAppStore()
    const asked = [store.refreshWindow(), store.refreshWindow()]
    await flush()
    expect(requests.map((r) => r.method)).toEqual(['HasWindow'])
    requests[0].answer(status, body)
    await Promise.all(asked)
    expect(store.hasWindow).toBe(hasWindow)
    await store.refreshWindow()
    expect(requests).toHaveLength(1)
  })
})
