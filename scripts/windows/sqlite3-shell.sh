# source: sqlite3
# sqlite3.exe, SQLite's own shell for Windows, with the library built in: the
# tests read a database a Windows program of this build holds open through
# it, as only a Windows SQLite takes part in that program's file locks.
mkdir _host
(cd _host && env -u CC -u CFLAGS -u CPPFLAGS -u LDFLAGS ../configure --disable-tcl >/dev/null &&
  make sqlite3.c sqlite3.h shell.c >/dev/null)
"$CC" -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_THREADSAFE=1 \
  -I_host _host/shell.c _host/sqlite3.c -o "$PREFIX/bin/sqlite3.exe" -static
