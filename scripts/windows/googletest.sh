# source: googletest
. "$(dirname "$0")/common.sh"
cmake_build -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
