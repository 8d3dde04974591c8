// The photo editor's position, its steps across pages and after a
// removal, and the orientation box's labels.
import { describe, expect, test } from 'vitest'

import { orientationLabel } from '../src/lib/orientation.js'
import { sizeText } from '../src/lib/size-text.js'
import { afterRemoval, next, position, previous } from '../src/lib/stepping.js'

describe('position and steps', () => {
  // index, page, size, count -> position, previous place, next place
  test.each([
    [2, 2, 30, 125, 33, { index: 1, page: 2 }, { index: 3, page: 2 }],
    [0, 2, 30, 125, 31, { index: 29, page: 1 }, { index: 1, page: 2 }],
    [29, 2, 30, 125, 60, { index: 28, page: 2 }, { index: 0, page: 3 }],
    [0, 1, 30, 125, 1, null, { index: 1, page: 1 }],
    [4, 5, 30, 125, 125, { index: 3, page: 5 }, null],
    [0, 1, 30, 1, 1, null, null],
    [9, 1, 10, 10, 10, { index: 8, page: 1 }, null],
    [9, 1, 10, 11, 10, { index: 8, page: 1 }, { index: 0, page: 2 }],
  ])('row %i of page %i, %i a page, %i records', (index, page, size, count, shown, before, after) => {
    expect(position(index, page, size)).toBe(shown)
    expect(previous({ index, page, size })).toEqual(before)
    expect(next({ index, page, size, count })).toEqual(after)
  })

  // index, page, size, rows left on the page -> place shown
  test.each([
    [3, 2, 30, 30, { index: 3, page: 2 }],
    [4, 5, 30, 4, { index: 3, page: 5 }],
    [0, 5, 30, 0, { index: 29, page: 4 }],
    [0, 1, 30, 0, null],
  ])('after a removal at row %i of page %i (%i a page, %i rows left)', (index, page, size, rows, place) => {
    expect(afterRemoval({ index, page, size, rows })).toEqual(place)
  })
})

describe('orientation labels', () => {
  test.each([
    ['1', '0'],
    ['6', '90'],
    ['3', '180'],
    ['8', '270'],
    ['5', '5'],
    ['', ''],
    [undefined, ''],
  ])('%j shows %j', (code, label) => expect(orientationLabel(code)).toBe(label))
})

test('three mebibytes show as 3.00 M', () => {
  expect(sizeText(3 * 1024 * 1024)).toBe('3.00 M ')
})
