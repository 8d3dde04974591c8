// A file size in bytes as the pages show it: mebibytes with two decimals
// and the suffix " M ".
export function sizeText(bytes) {
  const n = Number(bytes)
  return (Number.isFinite(n) ? n / 1024 / 1024 : 0).toFixed(2) + ' M '
}
