// What the pages show for an error of the program: the text of the key
// "e." + the error's text in the language's table when it has one, else
// the error's text itself. The key is looked up whole: error texts hold
// dots and colons that a path lookup would split. An error that names what
// it is about ("storageMissing: /media/usb/albums") is its key followed by
// ": " and that name, which takes the place of {0} in the key's text.

/** The error as a text: a rejected call gives its text, anything else its message. */
export function errorMessage(error) {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

/** The text to show for `error` with the message table `table` ({ e: {...} }). */
export function errorText(table, error) {
  const text = errorMessage(error)
  const group = table?.e
  const entry = (key) => (group && Object.hasOwn(group, key) && typeof group[key] === 'string' ? group[key] : null)
  const whole = entry(text)
  if (whole !== null) return whole.replaceAll(' {0}', '').replaceAll('{0}', '')
  const colon = text.indexOf(': ')
  if (colon > 0) {
    const named = entry(text.slice(0, colon))
    if (named !== null) return named.replaceAll('{0}', text.slice(colon + 2))
  }
  return text
}
