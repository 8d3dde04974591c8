// The pure helpers of the screens: thumbnail size, size text, languages,
// media addresses and the bridge's call bodies.
import { describe, expect, test } from 'vitest'

import { callBody } from '../src/api/bridge.js'
import { resolveLanguage } from '../src/lib/language.js'
import { downloadUrl, fileUrl, pictureUrl, posterUrl } from '../src/lib/media-url.js'
import { sizeText } from '../src/lib/size-text.js'
import { gridCols, thumbSize } from '../src/lib/thumb-size.js'

describe('thumbnail size', () => {
  // window width, columns, tree shown, edge
  test.each([
    [1920, 3, true, 548],
    [1920, 12, true, 147],
    [1366, 10, true, 141],
    [1366, 10, false, 145],
    [800, 4, true, 175],
    [1920, 3, false, 615],
    [1920, 10, true, 147],
    [1920, 5, true, 319],
    [1280, 1, true, 1055],
    [0, 3, true, 0],
    [150, 3, true, 0],
    [1920, 0, true, 0],
    [1920, null, true, 0],
  ])('%i px, %s columns, tree %s: %i', (width, cols, tree, size) => {
    expect(thumbSize(width, cols, tree)).toBe(size)
  })

  // window width, columns asked for, tree shown, columns drawn
  test.each([
    [1920, 3, true, 3],
    [1920, 12, true, 10],
    [1366, 10, true, 7],
    [1366, 10, false, 8],
    [400, 3, true, 1],
    [0, 3, true, 0],
    [1920, 0, true, 0],
  ])('%i px, %s columns asked for, tree %s: %i drawn', (width, cols, tree, drawn) => {
    expect(gridCols(width, cols, tree)).toBe(drawn)
  })
})

describe('size text', () => {
  test.each([
    [0, '0.00 M '],
    [1048576, '1.00 M '],
    [5347737, '5.10 M '],
    [1024 * 1024 * 1024 * 3, '3072.00 M '],
    [undefined, '0.00 M '],
  ])('%s bytes: %j', (bytes, text) => expect(sizeText(bytes)).toBe(text))
})

describe('language', () => {
  test.each([
    ['en-US', 'zh-CN', 'en-US'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['', 'zh-CN', 'zh-CN'],
    ['', 'zh-TW', 'zh-CN'],
    ['', 'zh', 'zh-CN'],
    ['', 'de-DE', 'en-US'],
    ['', '', 'en-US'],
    ['fr-FR', 'zh-Hans-CN', 'zh-CN'],
    ['', 'zu-ZA', 'en-US'],
  ])('stored %j, system %j: %s', (stored, system, language) => {
    expect(resolveLanguage(stored, system)).toBe(language)
  })
})

describe('media addresses', () => {
  test('name the file below the storage folder, each part escaped', () => {
    expect(pictureUrl('2021/05', 'a.jpg', 548)).toBe('/2021/05/a.jpg?t=548*548')
    expect(pictureUrl('2021/05', 'a.jpg', 800.7, 600.2)).toBe('/2021/05/a.jpg?t=800*600')
    expect(posterUrl('2021/05', 'v.mp4')).toBe('/2021/05/v.mp4?t')
    expect(fileUrl('0000', 'a #1?.jpg')).toBe('/0000/a%20%231%3F.jpg')
    expect(downloadUrl('2021/05', 'a.jpg')).toBe('/2021/05/a.jpg?download')
  })
})

describe('call bodies', () => {
  test('fill missing arguments with nulls', () => {
    expect(callBody('GetSetting', [])).toBe('[null]')
    expect(callBody('SaveAsDialog', ['2021/05'])).toBe('["2021/05",null]')
    expect(callBody('StatMedias', [])).toBe('[]')
    expect(callBody('ListMedias', [{ page: 1, dir: '' }])).toBe('[{"page":1,"dir":""}]')
  })

  test.each([
    ['then', [], 'no method then'],
    ['toString', [], 'no method toString'],
    ['StatMedias', [1], 'StatMedias takes 0 arguments, not 1'],
    ['GetSetting', [new MouseEvent('click')], 'an event is not an argument of GetSetting'],
  ])('refuse %s(%j)', (method, args, error) => {
    expect(() => callBody(method, args)).toThrow(error)
  })
})
