# source: libpng1.6
. "$(dirname "$0")/common.sh"
cmake_build -DPNG_TESTS=OFF -DPNG_STATIC=OFF -DZLIB_ROOT=/usr/x86_64-w64-mingw32
