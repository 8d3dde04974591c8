# source: nlohmann-json3
. "$(dirname "$0")/common.sh"
cmake_build -DJSON_BuildTests=OFF -DJSON_Install=ON
