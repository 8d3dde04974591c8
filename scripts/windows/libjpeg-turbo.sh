# source: libjpeg-turbo
. "$(dirname "$0")/common.sh"
cmake_build -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
