# source: libexif
# libvips reads a JPEG's orientation and EXIF block through libexif. Debian's
# source carries no configure: autoreconf makes it. Only the library and its
# .pc file are built, without translations or the debug info (-g) its configure
# adds for GCC.
. "$(dirname "$0")/common.sh"
autoreconf -fi
./configure --host="$HOST" --prefix="$PREFIX" --enable-shared --disable-static \
  --disable-dependency-tracking --disable-nls --disable-docs CFLAGS="$CFLAGS -g0"
make -C libexif -j "$JOBS"
make -C libexif install
make install-pkgconfigDATA
rm -f "$PREFIX/lib/libexif.la"
