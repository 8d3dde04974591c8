# source: gettext
# Only libintl, the runtime half of gettext that GLib links: gettext-runtime's
# configure (not its libasprintf), then just its intl folder.
. "$(dirname "$0")/common.sh"
# Debian's patches touch Makefile.am and configure.ac for its own link flags;
# the shipped Makefile.in and configure serve Windows, so keep make from
# regenerating them with the local autotools.
find . \( -name Makefile.am -o -name configure.ac \) -exec touch -d '2000-01-01' {} +
cd gettext-runtime
./configure --host="$HOST" --prefix="$PREFIX" --enable-shared --disable-static \
  --disable-dependency-tracking --no-recursion --disable-libasprintf --disable-java --disable-csharp \
  --disable-openmp --disable-c++ --enable-threads=windows --without-emacs \
  --without-libiconv-prefix --without-libintl-prefix --with-included-gettext
make -C intl -j "$JOBS"
make -C intl install
rm -f "$PREFIX/lib/libintl.la"
