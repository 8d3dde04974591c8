// The columns and thumbnail edge of the media grids, in CSS px: the
// window's width less the folder tree when it is shown, shared by the
// columns, less each card's margin. A column is never narrower than a
// card that keeps its buttons on one row and a caption one can read: in a
// narrow window the grid draws fewer columns than the settings ask for.
// 0 means no grid can be drawn yet.

export const TREE_WIDTH = 200
const CARD_MARGIN = 25
/** The narrowest thumbnail; its card is then about 160 px wide. */
export const MIN_THUMB = 140

/** The columns drawn: the settings' `pageCols`, or fewer when they would not fit. */
export function gridCols(winWidth, pageCols, treeShown) {
  const cols = Math.floor(Number(pageCols))
  if (!(winWidth > 0) || !(cols >= 1)) return 0
  const room = winWidth - (treeShown ? TREE_WIDTH : 0)
  const fit = Math.floor(room / (MIN_THUMB + CARD_MARGIN))
  return Math.max(1, Math.min(cols, fit))
}

export function thumbSize(winWidth, pageCols, treeShown) {
  const cols = gridCols(winWidth, pageCols, treeShown)
  if (cols === 0) return 0
  const size = Math.floor((winWidth - (treeShown ? TREE_WIDTH : 0)) / cols - CARD_MARGIN)
  return size > 0 ? size : 0
}
