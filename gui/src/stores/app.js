// The state all screens share, held in memory only: every start begins
// from these values and the settings record.
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN } from 'naive-ui'
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

import { getSetting } from '../api/setting.js'
import { resolveLanguage } from '../lib/language.js'

export const useAppStore = defineStore('app', () => {
  const current = ref('photo') // the selected tab, which is the route shown
  const locales = ref('') // the settings' language
  const pageCols = ref(3)
  const pageSize = ref(30)
  const placement = ref('bottom-right') // where messages appear
  const themes = ref('') // the settings' theme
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

  function saveSize(width, height) {
    winWidth.value = width
    winHeight.value = height
  }

  return {
    current, locales, pageCols, pageSize, placement, themes, winHeight, winWidth, systemLanguage,
    language, locale, localeDate, theme, refreshSetting, saveSize,
  }
})
