# Install layout and the Debian package.
#   binaries                 /usr/bin (zolma and the device simulators; not the
#                            build's own documentation generator zolmadoc)
#   installation directory   /var/lib/zolma (start-up macro, lists, logs, mailboxes)
#   documentation            /usr/share/doc/zolma (example zolma.ini, README,
#                            copyright, changelog)
#   manual page              /usr/share/man/man1/zolma.1 (when doc/zolma.1 exists)
#   service unit             /lib/systemd/system/zolma.service
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "installation prefix" FORCE)
endif()
include(GNUInstallDirs)

install(TARGETS zolma RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool ${ZOLMA_TOOLS})
  if(NOT tool STREQUAL "zolmadoc")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zolma.ini
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME zolma.ini.example)
install(FILES ${CMAKE_SOURCE_DIR}/demo/zolma.ini
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME zolma.ini.demo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The package's changelog (its entry names the project's version),
# compressed reproducibly (no name, no time stamp).
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(ZOLMA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZOLMA_CHANGELOG_GZ}
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${ZOLMA_CHANGELOG_GZ}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(package_changelog ALL DEPENDS ${ZOLMA_CHANGELOG_GZ})
install(FILES ${ZOLMA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/doc/zolma.1)
  # Compressed as Debian's manual pages are (reproducibly).
  set(ZOLMA_MAN_GZ ${CMAKE_BINARY_DIR}/packaging/zolma.1.gz)
  add_custom_command(OUTPUT ${ZOLMA_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/doc/zolma.1 > ${ZOLMA_MAN_GZ}
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/zolma.1)
  add_custom_target(package_manpage ALL DEPENDS ${ZOLMA_MAN_GZ})
  install(FILES ${ZOLMA_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# What the package needs besides the programs (scripts/package.sh builds it).
add_custom_target(package_files DEPENDS package_changelog)
if(TARGET package_manpage)
  add_dependencies(package_files package_manpage)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zolma.service DESTINATION lib/systemd/system)
# The installation directory; its owner is set when the package is configured.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/zolma)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zolma")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZOLMA developers <zolma@corvantix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home and building automation controller")
set(CPACK_PACKAGE_DESCRIPTION
  "Console program and service that turns a small Linux board into the\n controller of a home or building automation network.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The start-up logo's window library is loaded when present; a board without
# a screen does without it (and without X11, Wayland and sound libraries).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/debian/postinst;${CMAKE_SOURCE_DIR}/packaging/debian/prerm;${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
if(CMAKE_CROSSCOMPILING AND ZOLMA_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZOLMA_DEB_ARCH})
endif()
include(CPack)
