#!/usr/bin/env bash
# Builds Quillet and its Debian package: build/package/quillet_<version>_<arch>.deb.
# Installs what is missing first (as root on a fresh Debian 12). Install the
# package with: apt install ./build/package/quillet_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/packages.sh
bash scripts/gui.sh
bash scripts/build.sh "$root/build"
cd "$root/build"
cpack --config CPackConfig.cmake
