#!/usr/bin/env bash
# Installs what is missing, builds Quillet and starts it. Arguments are
# passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/packages.sh"
bash "$root/scripts/gui.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/build/src/quillet" "$@"
