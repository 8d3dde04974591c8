#!/usr/bin/env bash
# Builds Quillet and its tests for 64-bit Windows (scripts/windows.sh) into
# build-windows/ (or the folder given) and runs the tests under Wine, in a
# Wine prefix of their own (<build>/wine-prefix), with a private MariaDB
# server started as scripts/test.sh starts it: the Windows test programs
# reach it over TCP on 127.0.0.1. Prints CTest's summary; fails when a test
# fails. Further arguments go to ctest (-R NAME, -L LABEL...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-windows}
shift || true

# ccache for the cross compilers too (CMake takes the launchers from the
# environment when it first configures a folder).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi

start=$(date +%s)
bash "$root/scripts/windows.sh" "$out"
# The places' tests read the table the Linux build made for dist/.
cmake "$out" -DQUILLET_PLACES_TABLE="$out/dist/places.tsv" >/dev/null
nice -n 10 cmake --build "$out" -j "$(nproc)"
built=$(date +%s)
echo "windows-test: built in $((built - start)) s"

# A Wine prefix of the tests' own, made once; its server stays up for the
# run (each test program would otherwise start one) and ends with it.
export QUILLET_WINEPREFIX=$out/wine-prefix
export WINEPREFIX=$QUILLET_WINEPREFIX WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
fi
/usr/lib/wine/wineserver -p
# Wine's desktop process (explorer.exe /desktop) starts with the first
# program that needs it and lives on with the server, holding that program's
# output: started here, it holds none of a test's, which ctest waits for.
/usr/lib/wine/wine64 rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-mariadb-XXXXXX")
cleanup() {
  bash "$root/scripts/mariadb.sh" stop "$mariadb_dir"
  /usr/lib/wine/wineserver -k || true
}
trap cleanup EXIT
QUILLET_TEST_MYSQL_DSN=$(bash "$root/scripts/mariadb.sh" start "$mariadb_dir")
export QUILLET_TEST_MYSQL_DSN

cd "$out"
status=0
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@" || status=$?
echo "windows-test: tests ran in $(($(date +%s) - built)) s"
exit "$status"
