#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quillet
# needs, and only those that are missing. Safe to run again. This is the one
# list of system packages: add new ones here.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git nodejs clang-format
  # the Debian package: dpkg-shlibdeps finds its libraries; its checks
  dpkg-dev lintian desktop-file-utils appstream
  # core libraries
  libyaml-cpp-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  # databases
  libsqlite3-dev libmariadb-dev mariadb-server
  # places without a web service: the cities of libgeonames with their
  # translated names, written in Simplified Chinese by OpenCC
  libgeonames-dev libgeonames-common libopencc-dev
  # media
  libexiv2-dev libvips-dev libjpeg62-turbo-dev zlib1g-dev ffmpeg
  # the decoders and encoders of HEIC, HEIF, AVIF and WebP photos (libvips
  # loads them through these; the tests also save fixtures with them)
  libheif1 libwebp7 libwebpdemux2 libwebpmux3
  # tests, oracles and benchmarks
  libgtest-dev libgmock-dev libvips-tools libimage-exiftool-perl
  libjpeg-turbo-progs tzdata sqlite3 locales libc-l10n
  # fuzz targets (fuzz/): clang with libFuzzer and the sanitizers' runtime;
  # clang 16, as clang 14 has no std::source_location over libstdc++ 12
  clang-16 libclang-rt-16-dev
  # window: GTK 3, WebKitGTK and the GStreamer plugins that play H.264
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # window tests; a window manager with a task bar that shows the window's icon
  xvfb xauth x11-utils xdotool icewm
  # end-to-end tests of the pages (driven by playwright-core from gui/)
  chromium
  # Chinese pages: a font with the CJK characters, for the window and the browser
  fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
