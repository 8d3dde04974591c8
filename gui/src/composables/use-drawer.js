// The drawer controller: which screen part the drawer shows, with what.
// The part may hold the drawer open while it finishes something.
import { markRaw, reactive } from 'vue'

export function useDrawer() {
  const state = reactive({ name: null, attrs: {}, visible: false, held: false })

  function open(component, attrs = {}) {
    state.name = markRaw(component)
    state.attrs = attrs
    state.visible = true
    state.held = false
  }

  function close(callback) {
    if (state.held) return
    state.name = null
    state.attrs = {}
    state.visible = false
    callback?.()
  }

  /** While `held` is true, nothing closes the drawer. */
  function hold(held) {
    state.held = held
  }

  return { state, open, close, hold }
}
