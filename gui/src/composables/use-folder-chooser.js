// The pages' own folder chooser, for a browser: `chooseFolder` shows the
// chooser drawn by components/folder-chooser.vue and resolves with the
// chosen folder, or "" when the user cancels.
import { reactive } from 'vue'

export const folderChooser = reactive({ visible: false, resolve: null })

export function chooseFolder() {
  folderChooser.resolve?.('')
  return new Promise((resolve) => {
    folderChooser.resolve = resolve
    folderChooser.visible = true
  })
}

export function finishChoice(folder) {
  const resolve = folderChooser.resolve
  folderChooser.resolve = null
  folderChooser.visible = false
  resolve?.(folder ?? '')
}
