// One of the library's jobs as its card runs it: the progress bar its
// program events fill, and whether a run started here is under way. The
// program answers the job's call with what the job did when it is done;
// its events say how far it got meanwhile.
import { reactive } from 'vue'

import { useProgramEvent } from '../../../composables/use-program-event.js'
import { EMPTY_PROGRESS, advanceProgress } from '../../../lib/progress.js'
import { showError } from '../../../lib/ui.js'

/**
 * `event` names the job's progress events; `run(...args)` calls the job and
 * `after()` runs once its call has answered, failed or not.
 */
export function useJob(event, run, { after } = {}) {
  const job = reactive({ bar: EMPTY_PROGRESS, busy: false })

  // The screen is kept alive, so the bar follows the job while the user
  // looks at another one.
  useProgramEvent(event, (index, count) => {
    job.bar = advanceProgress(job.bar, index, count)
  })

  /**
   * Starts the job unless a run started here is still under way. Resolves
   * with the job's answer, or undefined when it failed or did not start;
   * the button stops being busy the moment the answer arrives.
   */
  async function start(...args) {
    if (job.busy) return undefined
    job.bar = EMPTY_PROGRESS
    job.busy = true
    let answer
    try {
      answer = await run(...args)
    } catch (e) {
      showError(e)
    } finally {
      job.busy = false
    }
    await after?.()
    return answer
  }

  return { job, start }
}
