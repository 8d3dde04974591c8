# source: openssl
# libcrypto and libssl as DLLs, with their headers, import libraries and
# pkg-config files; no programs, tests, manuals or loadable modules (the
# engines are built into libcrypto).
. "$(dirname "$0")/common.sh"
./Configure mingw64 shared no-tests no-module --prefix="$PREFIX" --libdir=lib
make -j "$JOBS" build_libs
make install_dev
