// Actions every screen may take: copy a text, choose a folder, save a
// copy of a media file, confirm a step that cannot be taken back. In a
// browser the program has no window to show a dialog in: the pages' own
// folder chooser and the browser's download stand in for the system's
// dialogs. The store's `hasWindow` says which, once the program has
// answered; a program that cannot say leaves the dialog to be tried, and
// its "noWindow" refusal falls back the same way.
import { h } from 'vue'

import { openDirDialog, saveAsDialog } from '../api/system.js'
import { downloadUrl } from '../lib/media-url.js'
import { showError, showSuccess, ui } from '../lib/ui.js'
import { i18n } from '../locales/index.js'
import { useAppStore } from '../stores/app.js'
import { chooseFolder } from './use-folder-chooser.js'

const NO_WINDOW = 'noWindow'

// Whether the program has said it shows no window; waits for its answer.
async function windowless() {
  const store = useAppStore()
  await store.refreshWindow()
  return store.hasWindow === false
}

/** Copies `text` to the clipboard and says so ("Copied"). */
export async function copyClipboard(text) {
  try {
    await navigator.clipboard.writeText(String(text ?? ''))
  } catch (e) {
    showError(e)
    return
  }
  showSuccess(i18n.global.t('m.copied'))
}

/**
 * Hands the folder the user chose to `callback`; a cancelled choice does
 * nothing. The pages' chooser opens at `start` when it is set.
 */
export async function openDir(callback, start = '') {
  let folder
  if (await windowless()) {
    folder = await chooseFolder(start)
  } else {
    try {
      folder = await openDirDialog()
    } catch (e) {
      if (e !== NO_WINDOW) {
        showError(e)
        return
      }
      folder = await chooseFolder(start)
    }
  }
  if (folder) callback(folder)
}

// Copies being saved, by file: a second click while the dialog is open
// does nothing.
const saving = new Set()

// The browser's download of a file the program no longer has would fail
// in the browser's own corner only: a look first says so in the pages.
async function download(dir, name) {
  const url = downloadUrl(dir, name)
  try {
    const head = await fetch(url, { method: 'HEAD', credentials: 'same-origin' })
    if (!head.ok) {
      showError('notLibraryFile')
      return
    }
  } catch {
    // The download itself will say what went wrong.
  }
  const a = document.createElement('a')
  a.href = url
  a.download = name
  document.body.append(a)
  a.click()
  a.remove()
}

/** Lets the user save a copy of the media file `dir`/`name`. */
export async function saveAs(dir, name) {
  const key = `${dir}/${name}`
  if (saving.has(key)) return
  saving.add(key)
  try {
    if (await windowless()) {
      await download(dir, name)
      return
    }
    await saveAsDialog(dir, name)
  } catch (e) {
    if (e !== NO_WINDOW) {
      showError(e)
      return
    }
    await download(dir, name)
  } finally {
    saving.delete(key)
  }
}

/**
 * Asks the user to confirm what `content` says will happen. Resolves true
 * on Confirm, false on Cancel or when the dialog is closed otherwise.
 */
export function askConfirm(content, { title, positiveText } = {}) {
  const { t } = i18n.global
  if (!ui.dialog) return Promise.resolve(false)
  return new Promise((resolve) => {
    let answer = false
    ui.dialog.warning({
      style: { width: '560px', maxWidth: '90vw' },
      title: title ?? t('m.warning'),
      content: () => h('div', { class: 'confirm-text', 'data-test': 'confirm-text', style: 'white-space: pre-line' }, content),
      positiveText: positiveText ?? t('m.confirm'),
      negativeText: t('m.cancel'),
      onPositiveClick: () => {
        answer = true
      },
      onAfterLeave: () => resolve(answer),
    })
  })
}

/** Shows a warning in the messages' corner. */
export function showWarning(text) {
  ui.message?.warning(text)
}
