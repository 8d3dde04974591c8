// Addresses of a media's file, scaled picture and video poster, as the
// program's media handler answers them. Each folder and name part is
// escaped, so a name holding "?" or "#" still names the file.

function path(dir, name) {
  const parts = [...String(dir ?? '').split('/').filter((p) => p !== ''), String(name ?? '')]
  return '/' + parts.map(encodeURIComponent).join('/')
}

/** The file as it is. */
export function fileUrl(dir, name) {
  return path(dir, name)
}

/** The picture turned upright and fitted into `width` x `height`. */
export function pictureUrl(dir, name, width, height = width) {
  return `${path(dir, name)}?t=${Math.floor(width)}*${Math.floor(height)}`
}

/** A video's first frame. */
export function posterUrl(dir, name) {
  return `${path(dir, name)}?t`
}

/** The file offered as a download under its own name. */
export function downloadUrl(dir, name) {
  return `${path(dir, name)}?download`
}
