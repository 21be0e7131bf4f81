# What `cmake --install` and the Debian package put on a machine: the program only (the executable and
# its window module in a private folder of the library directory), with its desktop entry, icons,
# AppStream metainfo, man page and copyright. `cpack -G DEB` in a build tree makes
# diskferry_<version>_<arch>.deb; its dependencies come from dpkg-shlibdeps.
set(DISKFERRY_APP_ID io.github.diskferry)
set(generated ${PROJECT_BINARY_DIR}/package)

install(TARGETS diskferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The executable finds it relative to its own file; nothing else loads it.
install(TARGETS diskferry_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/diskferry)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${DISKFERRY_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/diskferry.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/diskferry-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME diskferry.png)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/resources/${DISKFERRY_APP_ID}.metainfo.xml
               ${generated}/${DISKFERRY_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${DISKFERRY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The man page and the changelog go in compressed, without time stamps, as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/resources/diskferry.1 ${generated}/diskferry.1 @ONLY)
file(WRITE ${generated}/changelog
  "diskferry (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- diskferry developers <diskferry@users.noreply.github.com>  Thu, 17 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${generated}/diskferry.1.gz ${generated}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf diskferry.1 changelog
  DEPENDS ${generated}/diskferry.1 ${generated}/changelog
  WORKING_DIRECTORY ${generated}
  VERBATIM)
add_custom_target(diskferry_docs ALL DEPENDS ${generated}/diskferry.1.gz ${generated}/changelog.gz)
install(FILES ${generated}/diskferry.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/diskferry)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "diskferry developers")
set(CPACK_PACKAGE_CONTACT "diskferry developers <diskferry@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload a list of files to a folder of Yandex Disk")
set(CPACK_PACKAGE_DESCRIPTION
  "diskferry uploads every local file named in list.txt to a folder of a Yandex\n"
  "Disk and recreates each file's local directory chain there. The user signs in\n"
  "with OAuth 2.0 in an embedded browser dialog, picks the destination in a folder\n"
  "tree and follows the uploads on two progress bars, with Pause and Stop.\n"
  "The command diskferry copy does the same from a script, without a window,\n"
  "with the sign-in kept in the desktop's Secret Service.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The kept sign-in needs a Secret Service in the session (GNOME Keyring, KeePassXC, ...).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | keepassxc")
include(CPack)
