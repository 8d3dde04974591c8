// A job's progress bar: how far it is filled, and which of the job's
// reports it shows. A job reports "index of count" from many workers at
// once, so reports may arrive out of order; the bar shows the furthest one
// since the job started, and never steps back.

/** A bar before its job has reported anything. */
export const EMPTY_PROGRESS = Object.freeze({ index: 0, count: 0 })

const whole = (n) => (Number.isFinite(n) && n > 0 ? Math.floor(n) : 0)

/** The filled share of the bar in percent, 0 to 100; empty while there is no count. */
export function progressPercent(index, count) {
  const total = whole(count)
  if (total === 0) return 0
  return Math.min(100, (whole(index) * 100) / total)
}

/**
 * The bar after the report "`index` of `count`": the report when it is the
 * furthest yet, else the bar as it was. A report without a count is ignored.
 */
export function advanceProgress(bar, index, count) {
  const i = whole(index)
  const n = whole(count)
  if (n === 0 || i < bar.index) return bar
  if (i === bar.index && n === bar.count) return bar
  return { index: i, count: n }
}

/** The text beside the bar, "12 / 340". */
export function progressText({ index, count }) {
  return `${index} / ${count}`
}
