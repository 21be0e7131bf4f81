# What `cmake --install` and the Debian packages put on a machine. Two components, two packages:
# `cli` (package diskferry) is the executable with its man page and shell completions, and needs no
# widget or browser library, so a server that runs nightly copies takes it alone; `desktop` (package
# diskferry-desktop) is the window module in a private folder of the library directory, with the
# desktop entry, icons and AppStream metainfo, and depends on the same version of diskferry.
# `cpack -G DEB` in a build tree makes diskferry_<version>_<arch>.deb and
# diskferry-desktop_<version>_<arch>.deb; their library dependencies come from dpkg-shlibdeps.
set(DISKFERRY_APP_ID io.github.diskferry)
set(generated ${PROJECT_BINARY_DIR}/package)

install(TARGETS diskferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# The executable finds it relative to its own file; nothing else loads it.
install(TARGETS diskferry_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/diskferry COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${DISKFERRY_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/resources/diskferry.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/diskferry-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME diskferry.png
          COMPONENT desktop)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/resources/${DISKFERRY_APP_ID}.metainfo.xml
               ${generated}/${DISKFERRY_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${DISKFERRY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT desktop)
# The desktop entry starts diskferry, which diskferry-desktop depends on rather than holds.
file(WRITE ${generated}/lintian-overrides
  "diskferry-desktop: desktop-command-not-in-package diskferry "
  "[usr/share/applications/${DISKFERRY_APP_ID}.desktop]\n")
install(FILES ${generated}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME diskferry-desktop COMPONENT desktop)

# Completion of the command line in the folders each shell loads it from. bash and fish look in every
# data folder, /usr/local's too; zsh takes the distribution's files from vendor-completions and a
# local installation's from site-functions.
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/diskferry.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME diskferry COMPONENT cli)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(zsh_completions ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/_diskferry DESTINATION ${zsh_completions} COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completions/diskferry.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)

# The man page and the changelog go in compressed, without time stamps, as Debian wants them. The
# newest changelog entry names the project's version; scripts/package checks that it does.
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/resources/diskferry.1 ${generated}/diskferry.1 @ONLY)
set(maintainer "diskferry developers <diskferry@users.noreply.github.com>")
file(WRITE ${generated}/changelog
  "diskferry (0.2.0) unstable; urgency=medium\n\n"
  "  * diskferry copy, sign-in and sign-out: the copy runs from a script, with\n"
  "    the sign-in kept in the desktop's keyring.\n"
  "  * Uploads side by side, skipping identical files, retries.\n"
  "  * Two packages: diskferry (the command line) and diskferry-desktop (the\n"
  "    window).\n"
  "  * Shell completion for bash, zsh and fish.\n"
  "  * Licensed under GPL-3.0-or-later.\n\n"
  " -- ${maintainer}  Thu, 17 Dec 2026 21:00:00 +0000\n\n"
  "diskferry (0.1.0) unstable; urgency=medium\n\n"
  "  * First release: the window.\n\n"
  " -- ${maintainer}  Thu, 17 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${generated}/diskferry.1.gz ${generated}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf diskferry.1 changelog
  DEPENDS ${generated}/diskferry.1 ${generated}/changelog
  WORKING_DIRECTORY ${generated}
  VERBATIM)
add_custom_target(diskferry_docs ALL DEPENDS ${generated}/diskferry.1.gz ${generated}/changelog.gz)
install(FILES ${generated}/diskferry.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
# Every package carries its own copyright and changelog.
install(FILES ${generated}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/diskferry COMPONENT cli)
install(FILES ${generated}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/diskferry-desktop COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME diskferry)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "diskferry developers")
set(CPACK_PACKAGE_CONTACT ${maintainer})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli desktop)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME diskferry)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME diskferry-desktop)
# diskferry-desktop depends on diskferry of its own version: the executable that loads its module.
set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Each package's first description line is its synopsis (no summary shared by both is set).
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "upload a list of files to a folder of Yandex Disk\n"
  "diskferry uploads every local file named in a list to a folder of a Yandex\n"
  "Disk and recreates each file's local directory chain there.\n"
  "This package holds the command diskferry copy, which does it from a script or\n"
  "cron, without a window and without a display, with the sign-in kept in the\n"
  "desktop's Secret Service. It needs no widget or browser library: the window\n"
  "and the sign-in dialog come with diskferry-desktop.")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
  "upload a list of files to a folder of Yandex Disk - window\n"
  "diskferry uploads every local file named in list.txt to a folder of a Yandex\n"
  "Disk and recreates each file's local directory chain there.\n"
  "This package holds its window: the user signs in with OAuth 2.0 in an embedded\n"
  "browser dialog, picks the destination in a folder tree and follows the uploads\n"
  "on two progress bars, with Pause and Stop. It also gives diskferry sign-in its\n"
  "dialog.")
foreach(description CPACK_DEBIAN_CLI_DESCRIPTION CPACK_DEBIAN_DESKTOP_DESCRIPTION)
  string(JOIN "" ${description} ${${description}})
endforeach()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Both are built from the sources of diskferry; the changelog says so.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SOURCE diskferry)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The kept sign-in needs a Secret Service in the session (GNOME Keyring, KeePassXC, ...); diskferry
# sign-in shows the dialog of diskferry-desktop.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "diskferry-desktop, gnome-keyring | keepassxc")
include(CPack)
