#!/usr/bin/env bash
# Builds every library Quillet needs for 64-bit Windows from Debian 12's own
# source packages, with the MinGW-w64 cross compilers, into a prefix outside
# the checkout:
#
#   $QUILLET_WINDOWS_CACHE (default /var/cache/quillet-windows)
#     apt/                 a deb-src list of our own; the system's lists are untouched
#     src/<package>/       the unpacked sources, Debian's patches applied
#     <key>/               the prefix: bin/ (DLLs, ffmpeg.exe), include/, lib/
#     <key>/.done/<name>   the recipe each library was built by
#
# <key> follows the toolchain (compiler version, the cross files); a library
# is built again when its recipe (scripts/windows/<name>.sh) changes. Nothing
# is downloaded but Debian's source packages. Prints the prefix at the end.
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${QUILLET_WINDOWS_CACHE:-/var/cache/quillet-windows}
host=x86_64-w64-mingw32

# The libraries in the order they are built: each after what it links.
libraries=(
  zlib sqlite3 yaml-cpp expat libpng libjpeg-turbo libwebp openssl mariadb-connector-c
  googletest nlohmann-json3 cpp-httplib exiv2
  libffi pcre2 gettext glib2.0 libexif libde265 dav1d libheif vips
  ffmpeg sqlite3-shell
)
if [ $# -gt 0 ]; then libraries=("$@"); fi

# The toolchain: the compilers, the cross files and the common build steps.
compiler_version=$("$host-g++-posix" -dumpversion)
key=$( (echo "$compiler_version"; cat "$here/common.sh" "$here/cross.meson" "$root/cmake/mingw-w64.cmake") |
  sha256sum | cut -c1-16)
prefix=$cache/$key
mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/.done" "$cache/src"

# Debian's source lists, kept in the cache: the same archive and versions
# as the system's own binary packages.
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$cache/apt/sources.list.d"
  -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
  -o APT::Sandbox::User=root)
apt_ready=
apt_source_lists() {
  [ -n "$apt_ready" ] && return
  mkdir -p "$cache/apt/sources.list.d" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  local out=$cache/apt/sources.list.d/debian-src.sources
  : >"$out.new"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >>"$out.new"
    echo >>"$out.new"
  done
  if [ -e /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$cache/apt/sources.list.d/debian-src.list" || true
  fi
  mv "$out.new" "$out"
  if [ -z "$(ls -A "$cache/apt/lists" | grep -v partial || true)" ] ||
    [ -n "$(find "$cache/apt/lists" -maxdepth 1 -name '*Sources*' -mtime +7)" ]; then
    apt-get "${apt_options[@]}" -q update >/dev/null
  fi
  apt_ready=1
}

# The unpacked source of a Debian source package, fetched once. Several
# builds may fetch at the same time: apt's steps take turns on a lock.
source_dir() {
  local package=$1 dir=$cache/src/$1
  if [ ! -e "$dir/.unpacked" ]; then
    exec 9>"$cache/apt.lock"
    flock 9
    if [ ! -e "$dir/.unpacked" ]; then
      apt_source_lists
      rm -rf "$dir"
      mkdir -p "$dir"
      # The security archive's sources are not always reachable; the
      # release's own version is the fallback.
      (cd "$dir" && { apt-get "${apt_options[@]}" -q source "$package" >/dev/null 2>&1 ||
        apt-get "${apt_options[@]}" -q source "$package/bookworm" >/dev/null; })
      touch "$dir/.unpacked"
    fi
    exec 9>&-
  fi
  local found
  found=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
  if [ -z "$found" ]; then
    echo "windows: no source unpacked for $package in $dir" >&2
    return 1
  fi
  echo "$found"
}

export HOST=$host PREFIX=$prefix JOBS=$(nproc)
export CROSS_MESON=$prefix/cross.meson TOOLCHAIN=$root/cmake/mingw-w64.cmake
sed "s|@PREFIX@|$prefix|g" "$here/cross.meson" >"$CROSS_MESON"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export PKG_CONFIG_PATH=
export QUILLET_WINDOWS_PREFIX=$prefix
export CC="$host-gcc-posix" CXX="$host-g++-posix" AR=$host-ar RANLIB=$host-ranlib
export STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export CFLAGS="-O2" CXXFLAGS="-O2"

for name in "${libraries[@]}"; do
  recipe=$here/$name.sh
  sum=$(sha256sum "$recipe" | cut -c1-16)
  if [ "$(cat "$prefix/.done/$name" 2>/dev/null)" = "$sum" ]; then continue; fi
  package=$(sed -n 's/^# source: *//p' "$recipe" | head -n1)
  src=$(source_dir "${package:-$name}")
  echo "windows: building $name ($(basename "$src"))" >&2
  work=$cache/work/$name
  rm -rf "$work"
  mkdir -p "$work"
  # Each recipe builds in a copy, so a failed try leaves the source clean.
  [ -n "$src" ] && [ -d "$src/debian" ] || { echo "windows: no source for $name" >&2; exit 1; }
  cp -a "$src/." "$work/"
  start=$SECONDS
  if ! (cd "$work" && bash -euo pipefail "$recipe") >"$cache/work/$name.log" 2>&1; then
    echo "windows: $name failed; the end of $cache/work/$name.log:" >&2
    tail -n 40 "$cache/work/$name.log" >&2
    exit 1
  fi
  echo "windows: $name built in $((SECONDS - start)) s" >&2
  rm -rf "$work"
  echo "$sum" >"$prefix/.done/$name"
done
echo "$prefix"
