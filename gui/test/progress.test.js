// A job's progress bar: its filled share, and the furthest report it keeps
// when the workers' reports arrive out of order.
import { describe, expect, test } from 'vitest'

import { EMPTY_PROGRESS, advanceProgress, progressPercent, progressText } from '../src/lib/progress.js'

describe('progress percent', () => {
  // index, count, percent
  test.each([
    [0, 0, 0],
    [5, 0, 0],
    [0, 340, 0],
    [1, 340, 100 / 340],
    [12, 340, 1200 / 340],
    [170, 340, 50],
    [340, 340, 100],
    [341, 340, 100],
    [1, 3, 100 / 3],
    [-1, 10, 0],
    [3, -10, 0],
    [undefined, 10, 0],
    [3, undefined, 0],
    [NaN, 10, 0],
    [3, Infinity, 0],
  ])('%s of %s: %s %', (index, count, percent) => {
    expect(progressPercent(index, count)).toBe(percent)
  })
})

describe('reports in the order they arrive', () => {
  // reports [index, count] from a started job, the bar after each
  test.each([
    ['in order', [[1, 3], [2, 3], [3, 3]], ['1 / 3', '2 / 3', '3 / 3']],
    ['a late one is passed over', [[2, 3], [1, 3], [3, 3]], ['2 / 3', '2 / 3', '3 / 3']],
    ['the last first', [[3, 3], [1, 3], [2, 3]], ['3 / 3', '3 / 3', '3 / 3']],
    ['a repeated one', [[1, 2], [1, 2], [2, 2]], ['1 / 2', '1 / 2', '2 / 2']],
    ['one without a count', [[1, 4], [2, 0], [3, 4]], ['1 / 4', '1 / 4', '3 / 4']],
    ['one without a number', [[1, 4], [null, 4], ['x', 4]], ['1 / 4', '1 / 4', '1 / 4']],
  ])('%s', (_, reports, shown) => {
    let bar = EMPTY_PROGRESS
    const seen = []
    for (const [index, count] of reports) {
      bar = advanceProgress(bar, index, count)
      seen.push(progressText(bar))
    }
    expect(seen).toEqual(shown)
  })

  test('a bar started again begins empty and takes the new run\'s reports', () => {
    let bar = advanceProgress(EMPTY_PROGRESS, 340, 340)
    expect(progressText(bar)).toBe('340 / 340')
    bar = EMPTY_PROGRESS
    expect(progressText(bar)).toBe('0 / 0')
    expect(progressPercent(bar.index, bar.count)).toBe(0)
    bar = advanceProgress(bar, 1, 12)
    expect(bar).toEqual({ index: 1, count: 12 })
  })

  test('an unchanged bar is the same object, so nothing is drawn again', () => {
    const bar = advanceProgress(EMPTY_PROGRESS, 2, 3)
    expect(advanceProgress(bar, 1, 3)).toBe(bar)
    expect(advanceProgress(bar, 2, 3)).toBe(bar)
  })
})
