// Messages and dialogs for code outside components. App.vue fills `ui`
// with the kit's message and dialog handles once it is mounted.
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
