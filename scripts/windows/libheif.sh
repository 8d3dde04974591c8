# source: libheif
# HEIC through libde265 and AVIF through dav1d, both built into the library
# (no plugin loading); no encoders, examples or gdk-pixbuf loader.
. "$(dirname "$0")/common.sh"
cmake_build -DBUILD_SHARED_LIBS=ON -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF \
  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
  -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF -DWITH_AOM_DECODER=OFF -DWITH_SvtEnc=OFF \
  -DWITH_RAV1E=OFF
# Without a gdk-pixbuf in the prefix the loader is skipped; the GNOME
# thumbnailer entry is of no use on Windows.
rm -rf "$PREFIX/share/thumbnailers"
