// The form controller of a screen: the record being edited, its rules and
// whether a save runs. A save validates, stores, reads the record again
// and says "Saved" (or what its callback answers); clicks while it runs
// are ignored.
import { merge } from 'lodash-es'
import { onMounted, onUnmounted, reactive } from 'vue'

import { i18n } from '../locales/index.js'
import { showError, showSuccess } from '../lib/ui.js'

/**
 * `get(id)` answers the record, `save(data)` stores it. `state` is merged
 * deeply into the defaults and may add fields of its own.
 */
export function useForm({ get, save, state = {}, onMount, onUnmount } = {}) {
  const s = reactive(merge({ form: null, id: 0, data: {}, rules: {}, loading: false }, state))

  async function load(id) {
    if (!get) return
    try {
      s.data = await get(typeof id === 'number' ? id : s.id)
    } catch (e) {
      s.data = {}
      showError(e)
    }
  }

  /**
   * Saves; `callback(answer)` runs after with the save's answer and may
   * answer the text to show instead of "Saved". Resolves true once saved.
   */
  async function store(callback) {
    if (s.loading) return false
    s.loading = true
    try {
      try {
        await s.form?.validate()
      } catch {
        return false // the form shows the rule's message beside its field
      }
      if (!save) return false
      let answer
      try {
        answer = await save(s.data)
      } catch (e) {
        showError(e)
        return false
      }
      await load()
      const text = await callback?.(answer)
      showSuccess(typeof text === 'string' ? text : i18n.global.t('m.save', 2))
      return true
    } finally {
      s.loading = false
    }
  }

  onMounted(() => {
    load()
    onMount?.()
  })
  onUnmounted(() => onUnmount?.())

  return { state: s, get: load, save: store }
}
