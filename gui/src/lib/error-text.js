// What the pages show for an error of the program: the text of the key
// "e." + the error's text in the language's table when it has one, else
// the error's text itself. The key is looked up whole: error texts hold
// dots and colons that a path lookup would split.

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
  if (group && Object.hasOwn(group, text) && typeof group[text] === 'string') return group[text]
  return text
}
