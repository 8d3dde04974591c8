// The edge of a thumbnail in the media grids, in CSS px: the window's
// width less the folder tree when it is shown, shared by the columns,
// less each card's margin. 0 means no grid can be drawn yet.

export const TREE_WIDTH = 200
const CARD_MARGIN = 25

export function thumbSize(winWidth, pageCols, treeShown) {
  const cols = Number(pageCols)
  if (!(winWidth > 0) || !(cols >= 1)) return 0
  const size = Math.floor((winWidth - (treeShown ? TREE_WIDTH : 0)) / cols - CARD_MARGIN)
  return size > 0 ? size : 0
}
