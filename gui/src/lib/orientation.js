// The turn of a photo in degrees, for the orientation codes a camera
// writes: "1" upright, "6" a quarter turn, "3" a half turn, "8" three
// quarters.
export const ORIENTATIONS = [
  { label: '0', value: '1' },
  { label: '90', value: '6' },
  { label: '180', value: '3' },
  { label: '270', value: '8' },
]

/** The label for a code: its degrees, the code itself when unknown, "" for none. */
export function orientationLabel(code) {
  if (code === undefined || code === null || code === '') return ''
  return ORIENTATIONS.find((o) => o.value === String(code))?.label ?? String(code)
}
