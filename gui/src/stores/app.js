// The state all screens share, held in memory only: every start begins
// from these values and the settings record.
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN } from 'naive-ui'
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

import { statMedias } from '../api/media.js'
import { getSetting } from '../api/setting.js'
import { hasWindow as askHasWindow } from '../api/system.js'
import { resolveLanguage } from '../lib/language.js'

export const useAppStore = defineStore('app', () => {
  const current = ref('photo') // the selected tab, which is the route shown
  // Whether the program shows a window, so its system dialogs can be used;
  // null until the program has said (the dialogs are tried then).
  const hasWindow = ref(null)
  const locales = ref('') // the settings' language
  // The media files in the storage folder and the media records, each null
  // until known; no records is an empty library, which the photo screen
  // greets with a welcome.
  const stat = ref({ files: null, medias: null })
  const pageCols = ref(3)
  const pageSize = ref(30)
  const placement = ref('bottom-right') // where messages appear
  const themes = ref('') // the settings' theme
  // Set by the welcome's button: the library screen opens its import's
  // folder choice when it is shown next, and clears it.
  const wantImport = ref(false)
  const winHeight = ref(0)
  const winWidth = ref(0)
  const systemLanguage = ref(globalThis.navigator?.language ?? '')

  /** The language of every text: the settings' once they arrive, the system's before. */
  const language = computed(() => resolveLanguage(locales.value, systemLanguage.value))
  const locale = computed(() => (language.value === 'en-US' ? enUS : zhCN))
  const localeDate = computed(() => (language.value === 'en-US' ? dateEnUS : dateZhCN))
  const theme = computed(() => (themes.value === 'dark' ? darkTheme : null))

  /** Takes language, theme, columns and page size from the stored settings. */
  async function refreshSetting() {
    const s = await getSetting()
    locales.value = s.locale
    themes.value = s.theme
    pageCols.value = s.pageCols
    pageSize.value = s.pageSize
  }

  let windowAsked = null

  /**
   * Asks the program once whether it shows a window; later calls answer
   * the same question's promise. A program that cannot say leaves it
   * unknown, and the dialogs are tried as before.
   */
  function refreshWindow() {
    windowAsked ??= askHasWindow().then(
      (answer) => (hasWindow.value = answer === true),
      () => (hasWindow.value = null),
    )
    return windowAsked
  }

  // One question at a time: a burst of changes asks once more at most.
  let asking = null
  let again = false

  /**
   * Takes the numbers of files and records from the program; a failure
   * empties them and is thrown.
   */
  async function refreshStat() {
    if (asking) {
      again = true
      return asking
    }
    asking = (async () => {
      try {
        do {
          again = false
          const s = await statMedias()
          stat.value = { files: s.files, medias: s.medias }
        } while (again)
      } catch (e) {
        stat.value = { files: null, medias: null }
        throw e
      } finally {
        asking = null
      }
    })()
    return asking
  }

  function saveSize(width, height) {
    winWidth.value = width
    winHeight.value = height
  }

  return {
    current, hasWindow, locales, pageCols, pageSize, placement, stat, themes, wantImport, winHeight, winWidth,
    systemLanguage, language, locale, localeDate, theme, refreshSetting, refreshStat, refreshWindow, saveSize,
  }
})
