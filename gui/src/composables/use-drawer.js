// The drawer controller: which screen part the drawer shows, with what.
// The part may hold the drawer open while it finishes something, and may
// guard its closing (unsaved edits ask first).
import { markRaw, reactive } from 'vue'

export function useDrawer() {
  const state = reactive({ name: null, attrs: {}, visible: false, held: false, guard: null })

  function open(component, attrs = {}) {
    state.name = markRaw(component)
    state.attrs = attrs
    state.visible = true
    state.held = false
    state.guard = null
  }

  /**
   * Closes the drawer, once its part's guard (if any) agrees, and calls
   * `callback`. Resolves once decided.
   */
  async function close(callback) {
    if (state.held) return
    if (state.guard && !(await state.guard())) return
    state.name = null
    state.attrs = {}
    state.visible = false
    state.guard = null
    callback?.()
  }

  /** While `held` is true, nothing closes the drawer. */
  function hold(held) {
    state.held = held
  }

  /** `guard()` answers (a promise of) whether the drawer may close; null for no guard. */
  function guard(fn) {
    state.guard = fn ? markRaw(fn) : null
  }

  return { state, open, close, hold, guard }
}
