# source: libde265
# The HEVC decoder behind libheif's HEIC support: the library alone.
. "$(dirname "$0")/common.sh"
cmake_build -DBUILD_SHARED_LIBS=ON -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
