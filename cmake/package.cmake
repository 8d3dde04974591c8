# The Debian package: `cpack --config CPackConfig.cmake` in the build folder
# (scripts/package.sh) makes quillet_<version>_amd64.deb with the program in
# /usr/bin, its menu entry, icons, AppStream description, manual page,
# copyright and changelog, and nothing else of the build.
include(GNUInstallDirs)

set(QUILLET_APP_ID org.quillet.Quillet)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(out ${CMAKE_BINARY_DIR}/packaging)

# The icon in the hicolor sizes, drawn from the one SVG the pages also use.
set(icon_svg ${PROJECT_SOURCE_DIR}/gui/public/favicon.svg)
find_program(VIPS_PROGRAM vips REQUIRED)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${out}/icons/${size}/${QUILLET_APP_ID}.png)
  # The SVG draws on 48 x 48 units, which are 48 pixels at 72 dpi.
  math(EXPR dpi "${size} * 72 / 48")
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/icons/${size}
    COMMAND ${VIPS_PROGRAM} copy "${icon_svg}[dpi=${dpi}]" ${png}
    DEPENDS ${icon_svg}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian keeps manual pages and changelogs compressed, without a time stamp.
foreach(doc quillet.1 changelog)
  add_custom_command(
    OUTPUT ${out}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND sh -c "gzip -9n < '${pkg}/${doc}' > '${out}/${doc}.gz'"
    DEPENDS ${pkg}/${doc}
    VERBATIM)
endforeach()
add_custom_target(package_files ALL DEPENDS ${icon_pngs} ${out}/quillet.1.gz ${out}/changelog.gz)

install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.ico DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet)
install(FILES ${pkg}/${QUILLET_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/${QUILLET_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILLET_APP_ID}.svg)
install(FILES ${out}/quillet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/copyright ${out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "The Quillet developers")
set(CPACK_PACKAGE_CONTACT "The Quillet developers <developers@quillet.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillet.org/)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "library of photos and videos, filed by the date taken
Quillet moves the photos (JPEG, PNG, HEIC, HEIF, AVIF, WebP) and videos
(MP4, MOV) of a folder into its storage folder, reads their camera,
exposure, size, date and position, fingerprints each file and picture, and
files it under year and month. Its window browses the library by month,
searches it, shows each photo full size, edits dates and positions, finds
look-alike photos, turns positions into addresses and mirrors the library
into a backup folder.")
# The libraries come from dpkg-shlibdeps; what it cannot see is named
# here: ffmpeg (video attributes and thumbnails), the GStreamer plugins the
# window's videos play through, the translated place names, and the
# decoders of HEIC, AVIF and WebP photos that libvips loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, libgeonames-common, libheif1, libwebp7, libwebpdemux2, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")
# The Chinese pages need a font with the CJK characters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
include(CPack)

# The package's path, for the tests that check and install it.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUILLET_DEB ${CPACK_PACKAGE_DIRECTORY}/quillet_${PROJECT_VERSION}_${deb_arch}.deb)
