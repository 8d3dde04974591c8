// The pages' only way to the program: App.<Method>(...args) posts the
// arguments as a JSON array to /api/<Method> and resolves with the JSON
// result (undefined when the method has none), or rejects with the
// program's error text. EventsOn(name, callback) delivers the program's
// events, each with its data array spread into the callback's arguments.

async function call(method, args) {
  const response = await fetch(`/api/${method}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    // undefined travels as null, as the program expects.
    body: JSON.stringify(args.map((a) => (a === undefined ? null : a))),
  })
  const text = await response.text()
  if (!response.ok) throw text || response.statusText
  return text === '' ? undefined : JSON.parse(text)
}

export const App = new Proxy(
  {},
  {
    get(_, method) {
      return typeof method === 'string' ? (...args) => call(method, args) : undefined
    },
  },
)

let source = null

function eventSource() {
  if (source === null) source = new EventSource('/api/events')
  return source
}

// Subscribes to a named event; returns the function that ends the subscription.
export function EventsOn(name, callback) {
  const handler = (e) => callback(...JSON.parse(e.data))
  eventSource().addEventListener(name, handler)
  return () => source?.removeEventListener(name, handler)
}
