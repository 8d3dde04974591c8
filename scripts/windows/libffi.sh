# source: libffi
. "$(dirname "$0")/common.sh"
configure_build --disable-docs --disable-multi-os-directory
# libtool's archive only names what pkg-config already tells.
rm -f "$PREFIX/lib/libffi.la"
