// The message tables and the one translation instance of the pages.
import { createI18n } from 'vue-i18n'

import { resolveLanguage } from '../lib/language.js'
import enUS from './en-US.js'
import zhCN from './zh-CN.js'

export const messages = { 'en-US': enUS, 'zh-CN': zhCN }

const lowerFirst = (text) => (typeof text === 'string' && text ? text[0].toLowerCase() + text.slice(1) : text)

/** A translation instance whose language starts as the system's. */
export function makeI18n(systemTag = globalThis.navigator?.language) {
  return createI18n({
    legacy: false,
    locale: resolveLanguage('', systemTag),
    fallbackLocale: false,
    messages,
    modifiers: { lowerFirst },
    missingWarn: false,
    fallbackWarn: false,
  })
}

export const i18n = makeI18n()
