# source: exiv2
# The library with what Debian enables (XMP through expat, PNG through zlib,
# ISO media and video files), without the command, samples, tests, manuals,
# translations or network access.
. "$(dirname "$0")/common.sh"
cmake_build -DBUILD_SHARED_LIBS=ON -DEXIV2_ENABLE_XMP=ON -DEXIV2_ENABLE_PNG=ON \
  -DEXIV2_ENABLE_BMFF=ON -DEXIV2_ENABLE_VIDEO=ON -DEXIV2_ENABLE_NLS=OFF \
  -DEXIV2_ENABLE_WEBREADY=OFF -DEXIV2_ENABLE_CURL=OFF -DEXIV2_ENABLE_SSH=OFF \
  -DEXIV2_BUILD_SAMPLES=OFF -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_BUILD_UNIT_TESTS=OFF \
  -DEXIV2_BUILD_DOC=OFF -DZLIB_ROOT=/usr/x86_64-w64-mingw32
