// A screen's subscription to one of the program's events, for as long as
// the pages live: screens are kept alive, so a job that outlives a visit
// still reaches its progress bar.
import { onEvent } from '../api/bridge.js'

export function useProgramEvent(name, callback) {
  onEvent(name, callback)
}
