#!/usr/bin/env bash
# Builds and runs every benchmark program; each prints its figures beside
# those of a reference tool measured in the same run. Then the fault tests
# (bench/faults): the import killed at random moments, many clients at
# once, and clients that trickle their requests; the script ends non-zero
# if one finds a fault.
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
status=0
echo "== faults: import killed at random moments"
QUILLET_BIN="$root/build/src/quillet" node "$root/bench/faults/kill_import.mjs" || status=1
echo "== faults: the storage folder taken away during an import"
if [ "$(id -u)" -eq 0 ]; then
  QUILLET_BIN="$root/build/src/quillet" node "$root/bench/faults/vanish_import.mjs" || status=1
else
  echo "(needs root for its bind mounts: left out)"
fi
echo "== faults: many clients during an import"
QUILLET_BIN="$root/build/src/quillet" node "$root/bench/faults/load.mjs" || status=1
echo "== faults: clients that trickle their requests"
QUILLET_BIN="$root/build/src/quillet" node "$root/bench/faults/trickle.mjs" || status=1
exit $status
