// The list controller of a screen: its conditions, the last answer and
// whether a load runs. A change of the conditions loads again and scrolls
// the grid to the top; a change of anything but the page and its size
// (search, sort, folder, threshold) starts again from page 1, and a page
// beyond the last (records removed meanwhile) gives way to the last.
// `conds.size` is the store's page size itself, so new settings reload
// every list.
//
// The records change under the screen: the program says so with the event
// "mediasChanged" after an import, sync, address update or reset, a save
// or a removal. The screen then reloads the page it shows, keeping its
// conditions and scroll; a screen kept away reloads once it shows again.
import { merge } from 'lodash-es'
import { onActivated, onDeactivated, onMounted, onUnmounted, reactive, toRef, watch } from 'vue'

import { onEvent } from '../api/bridge.js'
import { confirmRemoval, showError } from '../lib/ui.js'
import { useAppStore } from '../stores/app.js'

export const MEDIAS_CHANGED = 'mediasChanged'

// Conditions whose change keeps the page: the page itself, and the page
// size (a page beyond the last then gives way to the last).
const KEEP_PAGE = new Set(['page', 'size'])

/** The page to show instead of `page` for `count` records in pages of `size`, or `page` itself. */
export function clampPage(page, count, size) {
  if (!(count > 0) || !(size > 0)) return page
  const last = Math.ceil(count / size)
  return page > last ? last : page
}

/**
 * `list(conds)` answers { rows, count }; `remove(id)` removes one record.
 * `state` is merged deeply into the defaults and may add fields of its own
 * (computed values stay live). `onChanged()` runs with every reload the
 * records' change causes (a screen reloads its folder tree there) and may
 * answer a promise the reload waits for.
 */
export function useList({ list, remove, state = {}, onMount, onUnmount, onChanged } = {}) {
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
      const data = { rows: answer?.rows ?? [], count: answer?.count ?? 0 }
      const page = clampPage(s.conds.page, data.count, s.conds.size)
      if (page !== s.conds.page && data.rows.length === 0) {
        // The watch of the conditions loads the last page.
        s.conds.page = page
        return
      }
      s.data = data
      if (scroll !== undefined) s.table?.scrollTo?.({ top: 0 })
    } catch (e) {
      if (ticket !== newest) return
      s.data = { rows: [], count: 0 }
      showError(e)
    } finally {
      if (ticket === newest) s.loading = false
    }
  }

  // A reload for changed records: the tree first (it may drop the folder
  // shown, which reloads by the conditions' watch), then the page as it is.
  // A change reported while a reload runs may have come too late for it:
  // one more reload follows, for any number of such reports.
  let running = null
  let again = false
  async function refreshNow() {
    try {
      await onChanged?.()
    } catch (e) {
      showError(e)
    }
    await load()
  }
  function refresh() {
    if (running) {
      again = true
      return running
    }
    running = (async () => {
      do {
        again = false
        await refreshNow()
      } while (again)
    })().finally(() => (running = null))
    return running
  }

  let shown = true
  let stale = false
  // Calls of this screen that change records wait for the reload after
  // them. The program reports the change before it answers, so the reload
  // the report starts is theirs; a program that does not report it gets a
  // reload of their own.
  let reported = 0
  const waiters = new Set()
  function changed() {
    reported++
    for (const wake of waiters) wake()
    if (!shown) {
      stale = true
      return
    }
    refresh()
  }
  function reportAfter(since, ms) {
    if (reported > since) return Promise.resolve(true)
    return new Promise((resolve) => {
      const wake = () => {
        waiters.delete(wake)
        clearTimeout(timer)
        resolve(true)
      }
      const timer = setTimeout(() => {
        waiters.delete(wake)
        resolve(false)
      }, ms)
      waiters.add(wake)
    })
  }

  /** Runs `call` (a change of records), then waits for the reload after it; answers the call's answer. */
  async function changing(call) {
    const since = reported
    const answer = await call()
    if (await reportAfter(since, 300)) await (running ?? Promise.resolve())
    else await refresh()
    return answer
  }

  /**
   * Asks for confirmation, removes the record and reloads the page as it
   * is, then calls `callback`. Resolves once the dialog has gone.
   */
  function removeOne(id, callback) {
    let busy = false
    return confirmRemoval(async () => {
      if (busy) return
      busy = true
      try {
        await changing(() => remove(id))
      } catch (e) {
        showError(e)
        return
      }
      callback?.()
    })
  }

  /** Another page's answer, without showing it: the conditions with `changes`. */
  function peek(changes) {
    return list({ ...s.conds, ...changes })
  }

  // Compared as texts: a condition may be an object of its own.
  watch(
    () => JSON.stringify(s.conds),
    (now, before) => {
      const [a, b] = [JSON.parse(now), JSON.parse(before)]
      const others = Object.keys({ ...a, ...b }).some(
        (k) => !KEEP_PAGE.has(k) && JSON.stringify(a[k]) !== JSON.stringify(b[k]))
      if (others && s.conds.page !== 1) {
        s.conds.page = 1 // loads by this watch again
        return
      }
      load(true)
    },
  )

  const stop = onEvent(MEDIAS_CHANGED, changed)
  onActivated(() => {
    shown = true
    if (stale) {
      stale = false
      refresh()
    }
  })
  onDeactivated(() => (shown = false))
  onMounted(() => {
    load()
    onMount?.()
  })
  onUnmounted(() => {
    stop()
    onUnmount?.()
  })

  return { state: s, list: load, remove: removeOne, peek, refresh, changing }
}
