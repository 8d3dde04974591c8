// Where the photo editor stands in the list it was opened from, and where
// a step takes it. A place is { index, page }: the row within the page,
// from 0, and the page, from 1.

/** The record's number over the whole list, from 1. */
export function position(index, page, size) {
  return (page - 1) * size + index + 1
}

/** The place before, or null on the first record of the list. */
export function previous({ index, page, size }) {
  if (index > 0) return { index: index - 1, page }
  if (page > 1) return { index: size - 1, page: page - 1 }
  return null
}

/** The place after, or null on the last record of the list. */
export function next({ index, page, size, count }) {
  if (position(index, page, size) >= count) return null
  if (index < size - 1) return { index: index + 1, page }
  return { index: 0, page: page + 1 }
}

/**
 * Where the editor goes when no record stands at `index` after a removal
 * left `rows` records on the page: the page's last record, the previous
 * page's last when the page emptied, or null when the list emptied.
 */
export function afterRemoval({ index, page, size, rows }) {
  if (index < rows) return { index, page }
  if (rows > 0) return { index: rows - 1, page }
  if (page > 1) return { index: size - 1, page: page - 1 }
  return null
}
