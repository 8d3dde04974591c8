# source: cpp-httplib
# Header-only on Windows: the one header, with HTTPS through OpenSSL and
# gzip through zlib as on Linux (no Brotli), and the Windows libraries it
# calls.
install -m 644 httplib.h "$PREFIX/include/httplib.h"
cat >"$PREFIX/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$PREFIX
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library
Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' httplib.h)
Requires: openssl zlib
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
PC
