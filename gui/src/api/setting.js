// The settings' bound methods.
import { call } from './bridge.js'

/** The settings record; its argument is not used. */
export const getSetting = (id) => call('GetSetting', id)

/** Stores the settings record; the media handler follows its storage directory. */
export const saveSetting = (setting) => call('SaveSetting', setting)
