# source: expat
# Autotools, as Debian builds it: its patches expect the configure
# script's definitions (XML_DTD 1).
. "$(dirname "$0")/common.sh"
cd expat
autoreconf -fi >/dev/null 2>&1
configure_build --without-docbook --without-examples --without-tests --without-xmlwf
