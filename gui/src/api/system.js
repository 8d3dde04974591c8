// What the program offers of the system: its dialogs and folders.
import { call } from './bridge.js'

/** true when the pages are shown in the program's window, where the system's dialogs can be used; false in a browser. */
export const hasWindow = () => call('HasWindow')

/** The folder the user chose in the system's dialog, "" when cancelled. Fails with "noWindow" in a browser. */
export const openDirDialog = () => call('OpenDirDialog')

/** Copies the media file where the user chooses in the system's dialog. Fails with "noWindow" in a browser. */
export const saveAsDialog = (dir, name) => call('SaveAsDialog', dir, name)

/**
 * { path, parent, folders, photos, videos, more }: the sub-folders of `path`, the home folder when
 * empty, and the photos and videos an import of it would take, counted all below it; `more` is true
 * when the count stopped early in a very big folder (the numbers are then at least these).
 */
export const listFolders = (path) => call('ListFolders', path)

/**
 * Makes the folder `name` in the folder `parent` and answers its path. Fails with "folderNameInvalid"
 * (empty, ".", "..", or holding "/"), "folderExists" or "folderUnwritable".
 */
export const makeFolder = (parent, name) => call('MakeFolder', parent, name)
