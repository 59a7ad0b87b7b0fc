# Install rules for the desktop (executable, desktop entry, AppStream metainfo, hicolor icons) and the
# Debian package CPack builds from them.
include(GNUInstallDirs)

set(TARNWELL_APP_ID co.mossgate.tarnwell)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TARNWELL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TARNWELL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TARNWELL_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Mossgate)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop application for the Tarnwell web service")
set(CPACK_PACKAGE_CONTACT "Mossgate <tarnwell@mossgate.co>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # runtime dependencies computed by dpkg-shlibdeps
set(CPACK_STRIP_FILES ON)
include(CPack)
