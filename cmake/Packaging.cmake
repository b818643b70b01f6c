# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts beside the two programs, and the Debian package
# made of the same install (CPack, DEB generator).
#
#   /usr/bin/kestav, /usr/bin/tncsim        (install rules of the top level)
#   /usr/share/man/man1/kestav.1.gz, tncsim.1.gz
#   /usr/share/doc/kestav/copyright, changelog.gz
#   /usr/share/doc/kestav/examples/KESTAV.INI, KESTAV.END, POSTME.TXT, UPLOAD.TXT
#   /usr/share/doc/kestav/examples/station/     (the mailbox's files)
#   /usr/share/lintian/overrides/kestav    (the package only)
#
# Manual pages and the changelog are installed compressed, as Debian has
# them; gzip -n leaves the name and time stamp out, so the same sources give
# the same bytes. `cpack` in a build folder packages that folder's build and
# strips the programs as it copies them: scripts/package runs it on a Release
# build of its own, the package test on the build the tests run in.

include(GNUInstallDirs)

find_program(KESTAV_GZIP gzip REQUIRED)
set(KESTAV_DOC_OUT ${CMAKE_BINARY_DIR}/doc)
set(kestav_compressed)
foreach(src doc/kestav.1 doc/tncsim.1 doc/changelog)
  get_filename_component(name ${src} NAME)
  add_custom_command(
    OUTPUT ${KESTAV_DOC_OUT}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${src} ${KESTAV_DOC_OUT}/${name}
    COMMAND ${KESTAV_GZIP} -9nf ${KESTAV_DOC_OUT}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src}
    COMMENT "Compressing ${src}"
    VERBATIM)
  list(APPEND kestav_compressed ${KESTAV_DOC_OUT}/${name}.gz)
endforeach()
add_custom_target(kestav_docs ALL DEPENDS ${kestav_compressed})

install(FILES ${KESTAV_DOC_OUT}/kestav.1.gz ${KESTAV_DOC_OUT}/tncsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright ${KESTAV_DOC_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The demo's folders: kestav's settings and the files it posts and uploads,
# and the folder of tncsim's mailbox with the files it offers.
install(FILES demo/KESTAV.INI demo/KESTAV.END demo/POSTME.TXT demo/UPLOAD.TXT
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY demo/station/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/station)

set(KESTAV_PACKAGE_MAINTAINER "kestav developers <maintainers@users.noreply.c-seed-b3849f33.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kestav developers")
set(CPACK_PACKAGE_CONTACT "${KESTAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal program for packet-radio TNCs on a serial port")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "kestav talks through a serial port to a TNC in command mode (a TINY2, a\n"
    "KPC-4 and the many TNCs that speak like them) and shows an 80 x 25 split\n"
    "screen: a title box, the TNC window and a one-line command window. It sends\n"
    "typed lines and function-key macros, keeps a receive buffer to page back\n"
    "through, posts text files under XON/XOFF flow control, records sessions and\n"
    "moves files to and from the connected station with the YAPP protocol. Its\n"
    "settings live in KESTAV.INI in the folder where it is started.\n"
    "\n"
    "tncsim, a simulated TNC with a mailbox station behind it on a\n"
    "pseudo-terminal, lets kestav be tried without a radio.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kestav_VERSION_ARCH.deb
# Depends: from the libraries the programs link (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Before CPack packs the staged tree: beyond the symbols, the programs lose
# the toolchain's .comment and .note sections, as Debian's own packages do;
# lintian gets the package's overrides; the folders, made under the umask of
# the one who packs, become 0755.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cpack-debian-staging.cmake CONTENT [[
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}@CPACK_PACKAGING_INSTALL_PREFIX@")
foreach(prog kestav tncsim)
  execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                          "${root}/@CMAKE_INSTALL_BINDIR@/${prog}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(overrides "${root}/@CMAKE_INSTALL_DATADIR@/lintian/overrides")
file(COPY "@CMAKE_SOURCE_DIR@/doc/lintian-overrides" DESTINATION "${overrides}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME "${overrides}/lintian-overrides" "${overrides}/kestav")
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${root}/*")
foreach(folder "${root}" ${folders})
  if(IS_DIRECTORY "${folder}")
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                       WORLD_EXECUTE)
  endif()
endforeach()
]] @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/cpack-debian-staging.cmake)
include(CPack)
