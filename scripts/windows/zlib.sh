# source: zlib
# zlib is Debian's own MinGW-w64 build (libz-mingw-w64-dev): its pkg-config
# file and DLL are put where the other libraries look. The source package is
# fetched only to keep every step alike.
sys=/usr/x86_64-w64-mingw32
cp "$sys/lib/pkgconfig/zlib.pc" "$PREFIX/lib/pkgconfig/zlib.pc"
cp "$sys/lib/zlib1.dll" "$PREFIX/bin/"
