#!/usr/bin/env bash
# Installs what is missing, builds Quillet and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/packages.sh
bash scripts/gui.sh
bash scripts/build.sh "$root/build"

cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
