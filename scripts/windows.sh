#!/usr/bin/env bash
# Builds Quillet for 64-bit Windows on Debian 12: the libraries from Debian's
# own source packages (scripts/windows/deps.sh, cached outside the checkout),
# then the same CMakeLists with the MinGW-w64 toolchain, into
# build-windows/ (or the folder given). The folder build-windows/dist/ is
# the program as it runs on Windows: quillet.exe, its DLLs, ffmpeg.exe and
# the places' data. Safe to run again; a second run reuses every library.
#
#   bash scripts/windows.sh [folder]      the libraries, the program and dist/
#   bash scripts/windows.sh --libraries   the cross tools and libraries only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
libraries_only=
if [ "${1:-}" = --libraries ]; then
  libraries_only=1
  shift
fi
out=${1:-$root/build-windows}

packages=(
  # the cross compilers, POSIX thread model (std::thread, std::mutex)
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev
  # the libraries' own build systems and source packages
  dpkg-dev meson ninja-build cmake nasm pkg-config autoconf automake libtool
  autopoint gettext python3 xz-utils tcl
  # running the Windows programs here
  wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

prefix=$(bash "$root/scripts/windows/deps.sh" | tail -n1)
echo "windows: libraries in $prefix"
[ -n "$libraries_only" ] && exit 0

# The places' table, made from this machine's geonames data by the Linux
# build's own tool (the Windows program has no libgeonames).
linux=${QUILLET_LINUX_BUILD:-$root/build}
if [ ! -x "$linux/src/places/quillet-places-table" ]; then
  bash "$root/scripts/build.sh" "$linux" --target quillet-places-table >/dev/null
fi

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQUILLET_WINDOWS_PREFIX="$prefix" -DQUILLET_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)"

# SQLite's shell for Windows, beside the build (not part of the program):
# the end-to-end tests read the library's database with it.
cp "$prefix/bin/sqlite3.exe" "$out/"

# The folder that runs on Windows as it is.
dist=$out/dist
rm -rf "$dist"
mkdir -p "$dist"
cp "$out/src/quillet.exe" "$out/src/icon.ico" "$prefix/bin/ffmpeg.exe" "$dist/"
"$linux/src/places/quillet-places-table" "$dist/places.tsv" >/dev/null
# Every DLL the program loads, found by following the imports from the
# prefix and the compiler's runtime; Windows' own are left out.
runtime_dirs=("$prefix/bin" "/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-gcc-posix -dumpversion)"
  /usr/x86_64-w64-mingw32/lib)
pending=("$dist/quillet.exe")
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$dist/$dll" ] && continue
    for dir in "${runtime_dirs[@]}"; do
      if [ -e "$dir/$dll" ]; then
        cp "$dir/$dll" "$dist/"
        pending+=("$dist/$dll")
        break
      fi
    done
  done
done
# The debugging information stays in the build folder's own copies.
x86_64-w64-mingw32-strip --strip-debug "$dist"/*.exe "$dist"/*.dll
echo "windows: $dist"
