// The pages' own folder chooser, for a browser: `chooseFolder` shows the
// chooser drawn by components/folder-chooser.vue and resolves with the
// chosen folder, or "" when the user cancels. The chooser opens at the
// folder it is given, else where the last choice of this session was made.
import { reactive } from 'vue'

export const folderChooser = reactive({ visible: false, resolve: null, start: '' })

// The folder the chooser showed last, for the next opening; "" is the home folder.
let last = ''

export function chooseFolder(start = '') {
  folderChooser.resolve?.('')
  return new Promise((resolve) => {
    folderChooser.resolve = resolve
    folderChooser.start = start || last
    folderChooser.visible = true
  })
}

/** Keeps `folder` as the place the next opening starts from. */
export function rememberFolder(folder) {
  last = folder ?? ''
}

export function finishChoice(folder) {
  const resolve = folderChooser.resolve
  folderChooser.resolve = null
  folderChooser.visible = false
  resolve?.(folder ?? '')
}
