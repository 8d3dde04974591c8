#!/usr/bin/env bash
# Installs the pages' npm packages (from the lock file, when it changed)
# and builds the pages into gui/dist, which the program embeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/gui"

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build >/dev/null
