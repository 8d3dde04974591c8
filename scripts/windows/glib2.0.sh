# source: glib2.0
# GLib, GObject, GModule and GIO for libvips: no tests, docs, translations or
# Linux-only parts. libintl is gettext's (GLib always links one).
. "$(dirname "$0")/common.sh"
# The fuzzing programs are built whatever the options say.
sed -i "/^subdir('fuzzing')/d" meson.build
# Debian's Meson (1.0) knows pkg-config in a cross file only by its older
# name, pkgconfig.
printf "[binaries]\npkgconfig = 'pkg-config'\n" >pkgconfig.meson
meson_build --cross-file pkgconfig.meson -Doptimization=2 \
  -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
  -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled \
  -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false
