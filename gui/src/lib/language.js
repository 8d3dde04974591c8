// The two languages of the pages, and which one a language tag gives.

export const LANGUAGES = ['en-US', 'zh-CN']

/** The language of the pages for a tag: Chinese for any Chinese tag, else English. */
export function languageOfTag(tag) {
  return /^zh(-|_|$)/i.test(String(tag ?? '')) ? 'zh-CN' : 'en-US'
}

/**
 * The language shown: the stored one when the pages offer it, else the
 * one the system's language gives (before the settings arrive, or for a
 * stored language the pages do not have).
 */
export function resolveLanguage(stored, systemTag) {
  return LANGUAGES.includes(stored) ? stored : languageOfTag(systemTag)
}
