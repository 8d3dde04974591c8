// Actions every screen may take: copy a text, choose a folder, save a
// copy of a media file. In a browser the program has no window to show a
// dialog in ("noWindow"): the pages' own folder chooser and the browser's
// download stand in for the system's dialogs.
import { openDirDialog, saveAsDialog } from '../api/system.js'
import { downloadUrl } from '../lib/media-url.js'
import { i18n } from '../locales/index.js'
import { showError, showSuccess } from '../lib/ui.js'
import { chooseFolder } from './use-folder-chooser.js'

const NO_WINDOW = 'noWindow'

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

/** Hands the folder the user chose to `callback`; a cancelled choice does nothing. */
export async function openDir(callback) {
  let folder
  try {
    folder = await openDirDialog()
  } catch (e) {
    if (e !== NO_WINDOW) {
      showError(e)
      return
    }
    folder = await chooseFolder()
  }
  if (folder) callback(folder)
}

// Copies being saved, by file: a second click while the dialog is open
// does nothing.
const saving = new Set()

/** Lets the user save a copy of the media file `dir`/`name`. */
export async function saveAs(dir, name) {
  const key = `${dir}/${name}`
  if (saving.has(key)) return
  saving.add(key)
  try {
    await saveAsDialog(dir, name)
  } catch (e) {
    if (e !== NO_WINDOW) {
      showError(e)
      return
    }
    const a = document.createElement('a')
    a.href = downloadUrl(dir, name)
    a.download = name
    document.body.append(a)
    a.click()
    a.remove()
  } finally {
    saving.delete(key)
  }
}
