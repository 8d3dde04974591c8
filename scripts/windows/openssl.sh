# source: openssl
# libcrypto and libssl as DLLs, with their headers, import libraries and
# pkg-config files; no programs, tests, manuals or loadable modules (the
# engines are built into libcrypto). Only the DLLs are built: the static
# archives would compile every file a second time, so the installation is
# told to take the libraries as built and to install no archives.
. "$(dirname "$0")/common.sh"
./Configure mingw64 shared no-tests no-module --prefix="$PREFIX" --libdir=lib
make -j "$JOBS" build_generated
make -j "$JOBS" libcrypto.dll.a libssl.dll.a libcrypto.pc libssl.pc openssl.pc
make -o build_libs install_dev INSTALL_LIBS=
