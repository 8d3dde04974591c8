# source: mariadb
# Debian builds the client library within the server's source: only its
# libmariadb/ folder is built here. TLS through Windows' own Schannel; the
# authentication plugins that MariaDB and MySQL servers ask for are built
# into the DLL rather than loaded from a plugin folder.
. "$(dirname "$0")/common.sh"
cd libmariadb
version=$(sed -n 's/^SET(CPACK_PACKAGE_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\))/\2/p' CMakeLists.txt | paste -sd.)
cmake_build -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=ON \
  -DWITH_DOCS=OFF -DWITH_ICONV=OFF -DWITH_MYSQLCOMPAT=OFF \
  -DINSTALL_BINDIR=bin -DINSTALL_LIBDIR=lib -DINSTALL_INCLUDEDIR=include/mariadb \
  -DINSTALL_PCDIR=lib/pkgconfig -DINSTALL_PLUGINDIR=lib/mariadb/plugin \
  -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
  -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_DIALOG=STATIC \
  -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=STATIC \
  -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC -DCLIENT_PLUGIN_ZSTD=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF

# The DLL is installed beside its import library; it belongs with the others.
mv "$PREFIX/lib/libmariadb.dll" "$PREFIX/bin/"
if [ -e "$PREFIX/lib/liblibmariadb.dll.a" ]; then
  mv "$PREFIX/lib/liblibmariadb.dll.a" "$PREFIX/lib/libmariadb.dll.a"
fi
# The pkg-config file is written only for other systems.
cat >"$PREFIX/lib/pkgconfig/libmariadb.pc" <<PC
prefix=$PREFIX
includedir=\${prefix}/include/mariadb
libdir=\${prefix}/lib

Name: libmariadb
Version: $version
Description: MariaDB Connector/C dynamic library
Cflags: -I\${includedir}
Libs: -L\${libdir} -lmariadb
Libs.private: -lsecur32 -lcrypt32 -lbcrypt -lws2_32 -ladvapi32 -lshlwapi -lz
PC
