// The drawer controller: which screen part the drawer shows, with what.
import { markRaw, reactive } from 'vue'

export function useDrawer() {
  const state = reactive({ name: null, attrs: {}, visible: false })

  function open(component, attrs = {}) {
    state.name = markRaw(component)
    state.attrs = attrs
    state.visible = true
  }

  function close(callback) {
    state.name = null
    state.attrs = {}
    state.visible = false
    callback?.()
  }

  return { state, open, close }
}
