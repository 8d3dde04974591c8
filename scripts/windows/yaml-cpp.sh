# source: yaml-cpp
. "$(dirname "$0")/common.sh"
cmake_build -DYAML_BUILD_SHARED_LIBS=ON -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF
