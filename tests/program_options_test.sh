#!/bin/sh
# quillet --help and --version: what they print, their status, and that a
# copy of the program in an empty folder is still alone there afterwards
# (no log folder, no database, no lock).
#   program_options_test.sh <quillet> <version>
set -eu
program=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/quillet"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY ./quillet --version) || fail "--version: status $?"
[ "$out" = "quillet $version" ] || fail "--version printed \"$out\""

for option in --help -h; do
  out=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY ./quillet "$option") || fail "$option: status $?"
  case "$out" in
    "Usage: quillet "*) ;;
    *) fail "$option printed \"$out\"" ;;
  esac
  echo "$out" | grep -q -- "--serve" || fail "$option does not name --serve"
done

left=$(ls -A "$dir")
[ "$left" = "quillet" ] || fail "left beside the program: $left"
echo "ok"
