// The library's bound methods, one function each. Every call that may
// change records (import, synchronisation, the two location calls, save and
// the removals) ends, failed or not, with a "mediasChanged" event, sent
// before its answer.
import { call } from './bridge.js'

/**
 * One page of media: `conds` holds page, size, dir, order, type and
 * fulltext. Answers { rows, count }.
 */
export const listMedias = (conds) => call('ListMedias', conds)

/** The year and month folders holding media of `type` ("Image" or "Video"), or null. */
export const listMediaDirs = (type) => call('ListMediaDirs', type)

/** One page of look-alike photos: { page, size, threshold }. Answers { rows, count }. */
export const listSimilarMedias = (query) => call('ListSimilarMedias', query)

/** Moves the media's file to the recycle bin and forgets its record. */
export const removeMedia = (id) => call('RemoveMedia', id)

/** Removes a look-alike photo. */
export const removeSimilarMedia = (id) => call('RemoveSimilarMedia', id)

/**
 * Files a copy of the media with a new date and position as a new media.
 * Only the fields the program reads are sent: the picture hash is a 64-bit
 * number that JavaScript numbers would round. Answers the copy's record as
 * the lists give it (the record of the same bytes when the library had them
 * already).
 */
export const saveMedia = ({ dir, name, datetimeOriginal, lat, lon }) =>
  call('SaveMedia', { dir, name, datetimeOriginal, lat, lon })

/** { files, medias }: media files in the storage directory and records. */
export const statMedias = () => call('StatMedias')

/** Clears every address, so the next update asks again. Answers { reset }: the records whose address was cleared. */
export const resetMediaLocations = () => call('ResetMediaLocations')

/**
 * Imports every media below `folder`; progress comes as "importMedias" events.
 * Answers { filed, duplicates, left, leftFiles }: the files filed, those whose
 * bytes the library had (moved to its recycle folder), the files still in the
 * folder (hidden ones not counted) and the first 10 of them as { name, why },
 * `name` the path below `folder`, `why` "notMedia", "unreadable" or "notMoved".
 */
export const importMedias = (folder) => call('ImportMedias', folder)

/**
 * Brings the records in line with the storage directory ("syncMedias" events).
 * Answers { added, removed }: records made for files without one, records dropped whose file is gone.
 */
export const syncMedias = () => call('SyncMedias')

/**
 * Mirrors the storage directory into the backup directory ("backupMedias" events).
 * Answers { copied, removed, unchanged }: copies made, stale copies deleted, media whose copy was there.
 */
export const backupMedias = () => call('BackupMedias')

/**
 * Turns positions into addresses ("updateMediaLocations" events). Answers
 * { resolved, unresolved }: photos given an address, and those left without one.
 */
export const updateMediaLocations = () => call('UpdateMediaLocations')
