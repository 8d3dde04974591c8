# source: expat
. "$(dirname "$0")/common.sh"
cd expat 2>/dev/null || true
cmake_build -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_DOCS=OFF
