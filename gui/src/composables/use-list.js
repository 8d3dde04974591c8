// The list controller of a screen: its conditions, the last answer and
// whether a load runs. Any change of the conditions, at any depth, loads
// again and scrolls the grid to the top; `conds.size` is the store's page
// size itself, so new settings reload every list.
import { merge } from 'lodash-es'
import { onMounted, onUnmounted, reactive, toRef, watch } from 'vue'

import { confirmRemoval, showError } from '../lib/ui.js'
import { useAppStore } from '../stores/app.js'

/**
 * `list(conds)` answers { rows, count }; `remove(id)` removes one record.
 * `state` is merged deeply into the defaults and may add fields of its own
 * (computed values stay live).
 */
export function useList({ list, remove, state = {}, onMount, onUnmount } = {}) {
  const store = useAppStore()
  const s = reactive(
    merge(
      {
        table: null,
        conds: { page: 1, size: toRef(store, 'pageSize') },
        data: { rows: [], count: 0 },
        loading: false,
      },
      state,
    ),
  )

  // Answers arrive in any order (one load per keystroke): only the newest
  // load's answer is applied, and loading lasts until it arrives.
  let newest = 0

  async function load(scroll) {
    if (!list) return
    const ticket = ++newest
    s.loading = true
    try {
      const answer = await list({ ...s.conds })
      if (ticket !== newest) return
      s.data = { rows: answer?.rows ?? [], count: answer?.count ?? 0 }
      if (scroll !== undefined) s.table?.scrollTo?.({ top: 0 })
    } catch (e) {
      if (ticket !== newest) return
      s.data = { rows: [], count: 0 }
      showError(e)
    } finally {
      if (ticket === newest) s.loading = false
    }
  }

  /**
   * Asks for confirmation, removes the record and reloads the page as it
   * is, then calls `callback`. Resolves once the dialog has gone.
   */
  function removeOne(id, callback) {
    let running = false
    return confirmRemoval(async () => {
      if (running) return
      running = true
      try {
        await remove(id)
      } catch (e) {
        showError(e)
        return
      }
      await load()
      callback?.()
    })
  }

  /** Another page's answer, without showing it: the conditions with `changes`. */
  function peek(changes) {
    return list({ ...s.conds, ...changes })
  }

  watch(() => s.conds, () => load(true), { deep: true })
  onMounted(() => {
    load()
    onMount?.()
  })
  onUnmounted(() => onUnmount?.())

  return { state: s, list: load, remove: removeOne, peek }
}
