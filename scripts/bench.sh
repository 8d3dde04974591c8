#!/usr/bin/env bash
# Builds and runs every benchmark program; each prints its figures beside
# those of a reference tool measured in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/packages.sh"
bash "$root/scripts/gui.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
for b in "$root"/build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
  echo
done
echo "== pages: first page of photos"
QUILLET_BIN="$root/build/src/quillet" node "$root/bench/pages/first_page.mjs"
echo "== pages: the photo editor's steps"
QUILLET_BIN="$root/build/src/quillet" node "$root/bench/pages/editor_steps.mjs"
