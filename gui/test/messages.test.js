// The message tables as the screens compose them, in both languages.
import { describe, expect, test } from 'vitest'

import { errorText } from '../src/lib/error-text.js'
import { makeI18n, messages } from '../src/locales/index.js'

const i18n = makeI18n('en-US')
const t = (language, ...args) => {
  i18n.global.locale.value = language
  return i18n.global.t(...args)
}

describe('composed texts', () => {
  // lookup, English, Chinese
  const cases = [
    [['m.#format', ['m.fulltext', 'm.search']], 'Fulltext Search', '全文搜索'],
    [['m.#format', ['m.modification', 'm.time']], 'Modification Time', '修改时间'],
    [['m.#format', ['m.exposure', 'm.time']], 'Exposure Time', '曝光时间'],
    [['m.#format', ['m.app', 'm.site']], 'App Site', '应用站点'],
    [['m.#format', ['m.app', 'm.ver']], 'App Version', '应用版本'],
    [['m.#format', ['m.page', 'm.col'], 2], 'Page Columns', '页列数'],
    [['m.#format', ['m.page', 'm.size']], 'Page Size', '页大小'],
    [['m.#format', ['m.storage', 'm.dir']], 'Storage Directory', '存储目录'],
    [['m.#format', ['m.backup', 'm.dir']], 'Backup Directory', '备份目录'],
    [['r.confirm', ['m.delete']], 'Are you sure you want to delete?', '确定要删除吗?'],
    [['r.select', ['m.dir']], 'Please select directory ', '请选择目录'],
    [['r.select', ['m.locale']], 'Please select locale ', '请选择区域设置'],
    [['r.select', ['m.theme']], 'Please select theme ', '请选择主题'],
    [['r.select', ['m.storage', 'm.dir']], 'Please select storage directory', '请选择存储目录'],
    [['r.select', ['m.backup', 'm.dir']], 'Please select backup directory', '请选择备份目录'],
    [['r.input', ['m.page', 'm.col'], 2], 'Please input page columns', '请输入正确的页列数'],
    [['r.input', ['m.page', 'm.size']], 'Please input page size', '请输入页大小'],
    [['m.save', 2], 'Saved', '已保存'],
    [['m.save'], 'Save', '保存'],
    [['m.save', 1], 'Save', '保存'],
    [['m.reset', 2], 'Reset', '已重置'],
    [['m.file', 2], 'Files', '文件数'],
    [['m.media', 2], 'Medias', '媒体数'],
    [['m.desc'], 'Descending', '降序'],
    [['m.col'], 'Column', '列'],
  ]
  test.each(cases)('%j', (lookup, english, chinese) => {
    expect(t('en-US', ...lookup)).toBe(english)
    expect(t('zh-CN', ...lookup)).toBe(chinese)
  })
})

describe('message tables', () => {
  const keys = (table, prefix = '') =>
    Object.entries(table).flatMap(([k, v]) => (typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [prefix + k]))

  test('hold the same keys, none of them empty', () => {
    expect(keys(messages['zh-CN']).sort()).toEqual(keys(messages['en-US']).sort())
    for (const table of Object.values(messages)) {
      for (const key of keys(table)) expect(key.split('.').reduce((v, k) => v[k], table).trim()).not.toBe('')
    }
  })
})

describe('error texts', () => {
  test.each([
    ['en-US', 'signatureFailed', 'Signature Failed'],
    ['zh-CN', 'signatureFailed', '签名失败'],
    ['zh-CN', 'tokenInvalid', '令牌无效'],
    ['zh-CN', 'folderUnreadable', '无法读取该文件夹'],
    ['en-US', 'apiError: quota.exceeded->429', 'apiError: quota.exceeded->429'],
    ['zh-CN', 'e.signatureFailed', 'e.signatureFailed'],
    ['en-US', 'constructor', 'constructor'],
    ['en-US', 'toString', 'toString'],
    ['en-US', '', ''],
    // An error that names its folder shows the folder in its text.
    [
      'en-US',
      'storageMissing: /media/usb/albums',
      "The storage directory /media/usb/albums is missing, empty or another library's while this library holds media; nothing more was changed. Is its drive connected? To move the library, move the whole directory, hidden files included, then choose its new place in the settings",
    ],
    ['zh-CN', 'backupForeign: /mnt/备份', '备份目录 /mnt/备份 中是另一个资料库的备份；未复制或删除任何文件。请选择其他目录'],
    ['en-US', 'backupMissing', 'The backup directory has lost its mark: its drive is likely not connected; nothing more was copied or deleted'],
    ['en-US', 'constructor: x', 'constructor: x'],
    ['en-US', 'folderUnreadable: /x', 'The folder cannot be read'],
  ])('%s %j shows %j', (language, error, shown) => {
    expect(errorText(messages[language], error)).toBe(shown)
  })

  test('an error object shows its message', () => {
    expect(errorText(messages['en-US'], new TypeError('Failed to fetch'))).toBe('Failed to fetch')
  })
})
