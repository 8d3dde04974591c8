# Sourced by every recipe: the usual ways of building a library for Windows
# into $PREFIX. Each recipe runs in a fresh copy of the library's source.

# cmake_build [cmake options...]
cmake_build() {
  cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQUILLET_WINDOWS_PREFIX="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$PREFIX" "$@"
  cmake --build _build -j "$JOBS"
  cmake --install _build
}

# meson_build [meson options...]
meson_build() {
  meson setup _build --cross-file "$CROSS_MESON" --prefix "$PREFIX" --libdir lib \
    --buildtype release --wrap-mode nofallback "$@"
  ninja -C _build -j "$JOBS"
  ninja -C _build install
}

# configure_build [configure options...]: autotools, shared libraries only.
configure_build() {
  ./configure --host="$HOST" --prefix="$PREFIX" --enable-shared --disable-static "$@"
  make -j "$JOBS"
  make install
}
