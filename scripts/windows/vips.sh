# source: vips
# libvips with the formats Quillet reads and writes: JPEG (with EXIF), PNG,
# WebP and HEIF/AVIF through libheif, all inside the one DLL (no loadable
# modules). Everything optional beyond those is off; the command-line tools
# stay, the tests, fuzzers, translations and C++ binding do not.
. "$(dirname "$0")/common.sh"
sed -i -e "/^subdir('po')/d" -e "/^subdir('test')/d" -e "/^subdir('fuzz')/d" meson.build
# Debian's Meson (1.0) knows pkg-config in a cross file only by its older
# name, pkgconfig.
printf "[binaries]\npkgconfig = 'pkg-config'\n" >pkgconfig.meson
meson_build --cross-file pkgconfig.meson -Doptimization=2 \
  -Ddeprecated=false -Dexamples=false -Dcplusplus=false -Ddoxygen=false -Dgtk_doc=false \
  -Dmodules=disabled -Dintrospection=false -Dvapi=false \
  -Djpeg=enabled -Dexif=enabled -Dpng=enabled -Dspng=disabled -Dwebp=enabled \
  -Dheif=enabled -Dheif-module=disabled -Dzlib=enabled \
  -Dcfitsio=disabled -Dcgif=disabled -Dfftw=disabled -Dfontconfig=disabled -Dgsf=disabled \
  -Dimagequant=disabled -Djpeg-xl=disabled -Dlcms=disabled -Dmagick=disabled \
  -Dmatio=disabled -Dnifti=disabled -Dopenexr=disabled -Dopenjpeg=disabled \
  -Dopenslide=disabled -Dorc=disabled -Dpangocairo=disabled -Dpdfium=disabled \
  -Dpoppler=disabled -Dquantizr=disabled -Drsvg=disabled -Dtiff=disabled
