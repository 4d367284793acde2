# What `cmake --install` puts where, and the two packages CPack makes of it (`cpack` in the
# build folder, or scripts/package.sh):
#   quorvane_<version>_<arch>.deb   the host command line: bin/quorvane (stripped), its manual
#                                   page, the README, the changelog made of CHANGELOG.md and
#                                   the licence (component `host`);
#   quorvane-<version>-win32.zip    the Windows programs quorvane.exe, quorvane-cli.exe and the
#                                   extractor images ostrel.exe (format 1) and ostrelz.exe
#                                   (format 2), with the README, the licence and
#                                   liblzma's (LICENSE.liblzma.txt: quorvane-cli.exe links
#                                   it) (component `win`). The test helpers are never installed.
# A plain `cmake --install` installs the host component only; the Windows programs need
# `--component win`.

include(GNUInstallDirs)

set(CPACK_PACKAGE_CONTACT "Quorvane developers <quorvane@example.invalid>")

# Each generated file is written under a temporary name beside it and moved over its name.
# The manual page, compressed as Debian keeps them (gzip -9n: no name, no time in the header).
find_program(QRV_GZIP gzip REQUIRED)
set(QRV_MAN_PAGE ${CMAKE_SOURCE_DIR}/docs/quorvane.1)
set(QRV_MAN_GZ ${CMAKE_BINARY_DIR}/quorvane.1.gz)
add_custom_command(OUTPUT ${QRV_MAN_GZ}
  COMMAND ${QRV_GZIP} -9nc ${QRV_MAN_PAGE} > ${QRV_MAN_GZ}.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${QRV_MAN_GZ}.tmp ${QRV_MAN_GZ}
  DEPENDS ${QRV_MAN_PAGE}
  COMMENT "Compressing the manual page")

# CHANGELOG.md as the package's changelog: Debian's changelog format, which lintian reads in
# a native package's changelog.gz, compressed the same way.
find_program(QRV_PYTHON3_HOST python3 PATHS /usr/bin REQUIRED)
set(QRV_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${QRV_CHANGELOG_GZ}
  COMMAND ${QRV_PYTHON3_HOST} ${CMAKE_SOURCE_DIR}/tools/debian_changelog.py
    ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${QRV_CHANGELOG_GZ} --gzip --package quorvane
    --version ${PROJECT_VERSION} --maintainer "${CPACK_PACKAGE_CONTACT}"
  DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/tools/debian_changelog.py
  VERBATIM
  COMMENT "Writing the package's changelog")

# The installed command line is stripped as Debian's dh_strip strips: no symbols it does not
# need, no .comment (the compilers' names) and no .note section. build/cli/quorvane keeps its
# symbols for debugging.
set(QRV_HOST_STRIPPED ${CMAKE_BINARY_DIR}/stripped/quorvane)
add_custom_command(OUTPUT ${QRV_HOST_STRIPPED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stripped
  COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded
    -o ${QRV_HOST_STRIPPED}.tmp $<TARGET_FILE:quorvane>
  COMMAND ${CMAKE_COMMAND} -E rename ${QRV_HOST_STRIPPED}.tmp ${QRV_HOST_STRIPPED}
  DEPENDS quorvane
  COMMENT "Stripping the command line for installing")
add_custom_target(qrv_install_files ALL
  DEPENDS ${QRV_MAN_GZ} ${QRV_CHANGELOG_GZ} ${QRV_HOST_STRIPPED})

install(PROGRAMS ${QRV_HOST_STRIPPED} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(FILES ${QRV_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${QRV_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT host)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME copyright COMPONENT host)

if(QRV_CROSS)
  install(FILES
      ${QRV_WIN_DIR}/builder/quorvane.exe
      ${QRV_WIN_DIR}/cli/quorvane-cli.exe
      ${QRV_WIN_DIR}/extractor/ostrel.exe
      ${QRV_WIN_DIR}/extractor/ostrelz.exe
      ${CMAKE_SOURCE_DIR}/README.md
      ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT win EXCLUDE_FROM_ALL)
  # quorvane-cli.exe carries liblzma: its terms beside ours.
  install(FILES ${QRV_LIBLZMA_MINGW}/COPYING.liblzma
    DESTINATION . RENAME LICENSE.liblzma.txt COMPONENT win EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "self-extracting archives for 32-bit Windows: build, list, verify, extract")
# The extended description: lines of at most 80 columns, as Debian's tools show it.
set(CPACK_PACKAGE_DESCRIPTION
  "quorvane makes self-extracting archives for 32-bit Windows (one .exe: a tiny\n\
extractor in front, then a header, a directory and the files) and lists,\n\
verifies and safely unpacks them without running them.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR DEB)
if(QRV_CROSS)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
# Each generator takes its own component (cmake/cpack_generator.cmake), as one package each.
# cpack gives every entry of both packages the time in SOURCE_DATE_EPOCH when it is set
# (scripts/package.sh sets it to the last commit's): the same commit packs to the same bytes.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generator.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The .deb's version is its changelog's top entry: the project's version, with "+unreleased"
# after it while CHANGELOG.md lists items under "Unreleased" beside a released section of that
# version. Read again whenever CHANGELOG.md changes.
execute_process(
  COMMAND ${QRV_PYTHON3_HOST} ${CMAKE_SOURCE_DIR}/tools/debian_changelog.py
    ${CMAKE_SOURCE_DIR}/CHANGELOG.md --top-version --package quorvane
    --version ${PROJECT_VERSION} --maintainer "${CPACK_PACKAGE_CONTACT}"
  OUTPUT_VARIABLE QRV_DEB_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE QRV_DEB_VERSION_RESULT)
if(NOT QRV_DEB_VERSION_RESULT EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md: its top version cannot be read")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_DEBIAN_PACKAGE_VERSION ${QRV_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries the program links
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)


include(CPack)
