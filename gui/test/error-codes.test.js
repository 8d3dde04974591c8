// Every error code the program can answer (the lists in
// src/base/error_codes.h) has a text in both message tables, and the
// record type names have theirs.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, test } from 'vitest'

import { errorText } from '../src/lib/error-text.js'
import { messages } from '../src/locales/index.js'

// The test's own folder, as the test runner gives it (the pages' test
// environment has no file address in import.meta.url).
const source = readFileSync(resolve(__dirname, '../../src/base/error_codes.h'), 'utf8')

// The quoted codes of the array `name` in the header.
function listed(name) {
  const start = source.indexOf(`${name} = std::to_array<std::string_view>({`)
  if (start < 0) throw new Error(`no list ${name} in error_codes.h`)
  const end = source.indexOf('});', start)
  return [...source.slice(start, end).matchAll(/"([A-Za-z]+)"/g)].map((m) => m[1])
}

const plain = listed('kErrorCodes')
const detailed = listed('kDetailedErrorCodes')
const languages = ['en-US', 'zh-CN']

describe('error codes', () => {
  test('the lists are read from the program', () => {
    expect(plain).toContain('folderUnreadable')
    expect(plain).toContain('internalError')
    expect(detailed).toContain('storageMissing')
    expect(plain.filter((c) => detailed.includes(c))).toEqual([])
  })

  test.each(languages)('%s has a text for every code, {0} exactly where a detail goes', (language) => {
    const table = messages[language]
    const missing = [...plain, ...detailed].filter((c) => typeof table.e[c] !== 'string' || !table.e[c].trim())
    expect(missing).toEqual([])
    for (const code of plain) expect(table.e[code], code).not.toContain('{0}')
    for (const code of detailed) expect(table.e[code], code).toContain('{0}')
  })

  test.each(languages)('%s shows a detailed code with its detail and never the code', (language) => {
    const table = messages[language]
    for (const code of detailed) {
      const shown = errorText(table, `${code}: /media/usb/albums`)
      expect(shown, code).toContain('/media/usb/albums')
      expect(shown, code).not.toContain(code)
    }
    for (const code of plain) expect(errorText(table, code), code).toBe(table.e[code])
  })
})

describe('record types', () => {
  test.each([
    ['en-US', 'Image', 'Image'],
    ['en-US', 'Video', 'Video'],
    ['zh-CN', 'Image', '图片'],
    ['zh-CN', 'Video', '视频'],
  ])('%s t.%s is %s', (language, type, text) => {
    expect(messages[language].t[type]).toBe(text)
  })
})
