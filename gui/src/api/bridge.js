// The pages' only way to the program, and nothing else: `call` posts a
// bound method's arguments as a JSON array to /api/<Method> and resolves
// with its JSON result (undefined when it has none), or rejects with the
// program's error text; `onEvent` delivers the program's named events.

// Every bound method of the program and the number of its arguments. A
// call of another name, or with more arguments, fails here without a
// request; fewer are sent as nulls, the zero values of their types.
export const METHODS = Object.freeze({
  HasWindow: 0,
  OpenDirDialog: 0,
  SaveAsDialog: 2,
  ListMedias: 1,
  ListMediaDirs: 1,
  ListSimilarMedias: 1,
  RemoveMedia: 1,
  RemoveSimilarMedia: 1,
  SaveMedia: 1,
  StatMedias: 0,
  ResetMediaLocations: 0,
  GetSetting: 1,
  SaveSetting: 1,
  ListFolders: 1,
  MakeFolder: 2,
  ImportMedias: 1,
  SyncMedias: 0,
  BackupMedias: 0,
  UpdateMediaLocations: 0,
})

function isEvent(value) {
  return typeof Event !== 'undefined' && value instanceof Event
}

/** The JSON array a call of `method` sends; throws a text for a call that cannot be made. */
export function callBody(method, args) {
  if (!Object.hasOwn(METHODS, method)) throw `no method ${method}`
  const arity = METHODS[method]
  if (args.length > arity) throw `${method} takes ${arity} arguments, not ${args.length}`
  // A handler bound straight to a click would pass the event along.
  if (args.some(isEvent)) throw `an event is not an argument of ${method}`
  return JSON.stringify(Array.from({ length: arity }, (_, i) => (args[i] === undefined ? null : args[i])))
}

export async function call(method, ...args) {
  const body = callBody(method, args)
  let response
  try {
    response = await fetch(`/api/${method}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body,
    })
  } catch (e) {
    throw e instanceof Error ? e.message : String(e)
  }
  const text = await response.text()
  if (!response.ok) throw text || `${response.status} ${response.statusText}`
  return text === '' ? undefined : JSON.parse(text)
}

// One event stream for the whole life of the pages, opened when they start,
// so a job's progress reaches a screen that subscribes later. The browser
// reconnects a dropped stream by itself; a refused one is opened again.
const listeners = new Map() // event name -> Set of callbacks
let source = null
let retry = null

function dispatch(event) {
  let data
  try {
    data = JSON.parse(event.data)
  } catch {
    return
  }
  const args = Array.isArray(data) ? data : [data]
  for (const callback of listeners.get(event.type) ?? []) callback(...args)
}

function listen(name) {
  source?.addEventListener(name, dispatch)
}

/** Opens the event stream; later calls do nothing while it is open. */
export function openEvents(reopenAfter = 1000) {
  if (source !== null || typeof EventSource === 'undefined') return
  source = new EventSource('/api/events')
  for (const name of listeners.keys()) listen(name)
  source.addEventListener('error', () => {
    if (source?.readyState !== EventSource.CLOSED) return
    source = null
    clearTimeout(retry)
    retry = setTimeout(() => openEvents(reopenAfter), reopenAfter)
  })
}

/** Calls `callback(...data)` for every event `name`; returns the function that stops it. */
export function onEvent(name, callback) {
  if (!listeners.has(name)) {
    listeners.set(name, new Set())
    listen(name)
  }
  listeners.get(name).add(callback)
  return () => listeners.get(name)?.delete(callback)
}
