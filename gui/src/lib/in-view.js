// Calls back once an element first shows, even in part, inside the window
// and every scroll area around it. One observer serves every element.

const waiting = new WeakMap() // element -> callback
let observer = null

/** Calls `callback` once `element` first shows; returns the function that gives up waiting. */
export function whenInView(element, callback) {
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue
      const done = waiting.get(entry.target)
      observer.unobserve(entry.target)
      waiting.delete(entry.target)
      done?.()
    }
  })
  waiting.set(element, callback)
  observer.observe(element)
  return () => {
    if (!waiting.has(element)) return
    observer.unobserve(element)
    waiting.delete(element)
  }
}

/**
 * Provided by a screen as a ref: while true, its pictures that come into
 * view wait (the screen is covered by an editor as wide as the window, and
 * its pictures would only compete with the one the user looks at).
 */
export const PICTURES_PAUSED = Symbol('pictures paused')
