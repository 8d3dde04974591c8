# source: sqlite3
# The amalgamation with the options of Debian's own build that Quillet
# relies on: FTS5 for the search, the column metadata, and a safe
# multithreaded default.
. "$(dirname "$0")/common.sh"
configure_build --disable-tcl --disable-readline --enable-fts5 \
  CFLAGS="-O2 -DSQLITE_ENABLE_COLUMN_METADATA=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1"
