# What `cmake --install` puts where, and the Debian package made from it.
include(GNUInstallDirs)

install(TARGETS rs-brand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ridge-sentinel)
  install(TARGETS ridge-sentinel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(RS_LINUX_RES ${CMAKE_SOURCE_DIR}/res/linux)
  install(FILES ${RS_LINUX_RES}/ridge-sentinel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # The icon at every size the artwork script draws for the hicolor theme.
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/res/hicolor/${size}x${size}/ridge-sentinel.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # The AppStream id is the maker's domain reversed; the release date is the
  # build's, so that a rebuilt package never claims an older date.
  set(RS_APPSTREAM_ID "example.orchardgateworks.RidgeSentinel")
  string(TIMESTAMP RS_RELEASE_DATE "%Y-%m-%d" UTC)
  configure_file(${RS_LINUX_RES}/metainfo.xml.in ${CMAKE_BINARY_DIR}/generated/${RS_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${RS_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(RS_MAN_PAGES ridge-sentinel.1 rs-brand.1)
else()
  set(RS_MAN_PAGES rs-brand.1)
endif()

# Manual pages go in compressed, as Debian's man-db expects them.
find_program(RS_GZIP gzip REQUIRED)
foreach(page ${RS_MAN_PAGES})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${RS_GZIP} -9nc ${CMAKE_SOURCE_DIR}/res/linux/${page} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/res/linux/${page}
    VERBATIM)
  list(APPEND RS_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(rs_man_pages ALL DEPENDS ${RS_MAN_OUTPUTS})
install(FILES ${RS_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian's policy asks of every package in its doc folder: the copyright
# file (machine-readable format) as it is, and the changelog compressed. The
# package is native (its version has no Debian revision), so its one
# changelog is changelog.gz; changelog.Debian.gz is for a package of someone
# else's upstream source.
set(RS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ridge-sentinel)
set(RS_CHANGELOG_OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${RS_CHANGELOG_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${RS_GZIP} -9nc ${CMAKE_SOURCE_DIR}/res/linux/changelog > ${RS_CHANGELOG_OUTPUT}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/linux/changelog
  VERBATIM)
add_custom_target(rs_changelog ALL DEPENDS ${RS_CHANGELOG_OUTPUT})
install(FILES ${CMAKE_SOURCE_DIR}/res/linux/copyright ${RS_CHANGELOG_OUTPUT} DESTINATION ${RS_DOC_DIR})

# The Debian package: `cmake --build --preset package --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ridge-sentinel)
set(CPACK_PACKAGE_VENDOR "Orchard Gateworks")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop website monitor")
set(CPACK_PACKAGE_CONTACT "Orchard Gateworks <support@orchardgateworks.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description: dpkg puts the summary above it as its first line.
set(CPACK_PACKAGE_DESCRIPTION
    "Ridge Sentinel keeps a list of web addresses, checks every page at the\n\
interval you choose and shows beside each address whether the page was read,\n\
changed or is missing, or whether its server is really down. It lives in the\n\
notification area, pops up a notice on an outage or a change and can mail\n\
failed servers through your own SMTP server.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${RS_MAKER_SITE}/")
# Run-time libraries come from the binaries themselves (dpkg-shlibdeps); the
# browser links go through xdg-open, and https sites need the CA store.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The X11 platform plugin is only a Recommends of libqt6gui6, and Wayland
# sessions need their own: without them an install that leaves out the
# recommended packages starts no window.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, ca-certificates, qt6-qpa-plugins, qt6-wayland")
include(CPack)
