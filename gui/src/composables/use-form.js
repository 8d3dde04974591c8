// The form controller of a screen: the record being edited, its rules and
// whether a save runs. A save validates, stores, reads the record again
// and says "Saved"; clicks while it runs are ignored.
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

  async function store(callback) {
    if (s.loading) return
    s.loading = true
    try {
      try {
        await s.form?.validate()
      } catch {
        return // the form shows the rule's message beside its field
      }
      if (!save) return
      try {
        await save(s.data)
      } catch (e) {
        showError(e)
        return
      }
      await load()
      await callback?.()
      showSuccess(i18n.global.t('m.save', 2))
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
