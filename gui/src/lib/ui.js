// Messages and dialogs for code outside components. App.vue fills `ui`
// with the kit's message and dialog handles once it is mounted.
import { NButton, NSpace } from 'naive-ui'
import { h } from 'vue'

import { errorText } from './error-text.js'
import { i18n, messages } from '../locales/index.js'

export const ui = { message: null, dialog: null }

/** Shows a failed call's error in the current language, in the messages' corner. */
export function showError(error) {
  const language = i18n.global.locale.value
  const text = errorText(messages[language], error)
  if (ui.message) ui.message.error(text)
  else console.error(text)
}

/** Shows a success message. */
export function showSuccess(text) {
  ui.message?.success(text)
}

/**
 * Asks the user to confirm a removal and runs `onConfirm` on Confirm (the
 * dialog waits for it). Resolves once the dialog has gone.
 */
export function confirmRemoval(onConfirm) {
  const { t } = i18n.global
  if (!ui.dialog) return Promise.resolve()
  return new Promise((resolve) => {
    ui.dialog.warning({
      title: t('m.warning'),
      content: t('r.confirm', ['m.delete']),
      positiveText: t('m.confirm'),
      negativeText: t('m.cancel'),
      onPositiveClick: onConfirm,
      onAfterLeave: resolve,
    })
  })
}

/**
 * Asks what becomes of unsaved edits before the editor moves on: resolves
 * "save", "discard" or "cancel" (also when the dialog is closed otherwise).
 */
export function askUnsaved() {
  const { t } = i18n.global
  if (!ui.dialog) return Promise.resolve('cancel')
  return new Promise((resolve) => {
    let answer = 'cancel'
    const dialog = ui.dialog.warning({
      title: t('m.unsaved'),
      content: t('r.unsaved'),
      'data-test': 'unsaved',
      action: () =>
        h(NSpace, { size: 8 }, () =>
          [
            ['cancel', 'default', t('m.cancel')],
            ['discard', 'warning', t('m.discard')],
            ['save', 'primary', t('m.save')],
          ].map(([name, type, text]) =>
            h(NButton, {
              type,
              'data-test': 'unsaved-' + name,
              onClick: () => {
                answer = name
                dialog.destroy()
              },
            }, () => text),
          ),
        ),
      onAfterLeave: () => resolve(answer),
    })
  })
}
