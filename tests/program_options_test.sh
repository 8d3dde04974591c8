#!/bin/sh
# quillet --help and --version: what they print, their status, and that a
# copy of the program in an empty folder is still alone there afterwards
# (no log folder, no database, no lock).
#   program_options_test.sh <quillet> <version> [runner]
# The runner, when given, starts the program (Wine for quillet.exe); a
# Windows program's lines end in CR LF.
set -eu
program=$1
version=$2
runner=${3:-}
name=$(basename "$program")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/$name"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY $runner "./$name" --version) || fail "--version: status $?"
out=$(printf '%s' "$out" | tr -d '\r')
[ "$out" = "quillet $version" ] || fail "--version printed \"$out\""

for option in --help -h; do
  out=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY $runner "./$name" "$option") || fail "$option: status $?"
  out=$(printf '%s' "$out" | tr -d '\r')
  case "$out" in
    "Usage: quillet "*) ;;
    *) fail "$option printed \"$out\"" ;;
  esac
  echo "$out" | grep -q -- "--serve" || fail "$option does not name --serve"
done

left=$(ls -A "$dir")
[ "$left" = "$name" ] || fail "left beside the program: $left"
echo "ok"
