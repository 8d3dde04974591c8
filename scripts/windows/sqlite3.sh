# source: sqlite3
# Debian's source is SQLite's full tree, whose build runs programs it makes
# for the build machine: the single-file amalgamation is made here with the
# host's compiler, then compiled for Windows as a DLL, with the options of
# Debian's own build that Quillet relies on (FTS5 for the search).
mkdir _host
(cd _host && env -u CC -u CFLAGS -u CPPFLAGS -u LDFLAGS ../configure --disable-tcl >/dev/null &&
  make sqlite3.c sqlite3.h >/dev/null)
version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' _host/sqlite3.h)
options=(-DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_COLUMN_METADATA=1 -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_MATH_FUNCTIONS "-DSQLITE_API=__declspec(dllexport)")
"$CC" -O2 -shared "${options[@]}" _host/sqlite3.c -o "$PREFIX/bin/libsqlite3-0.dll" \
  -Wl,--out-implib,"$PREFIX/lib/libsqlite3.dll.a"
install -m 644 _host/sqlite3.h sqlite3ext.h "$PREFIX/include/" 2>/dev/null ||
  install -m 644 _host/sqlite3.h "$PREFIX/include/"
cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
