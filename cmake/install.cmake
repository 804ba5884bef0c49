# Installation and packaging.
#   cmake --install build --prefix P   installs P/bin/dotra_out, P/bin/dotra_in,
#                                      their manual pages in P/share/man/man1,
#                                      the Russian ones in P/share/man/ru/man1,
#                                      and the copyright and changelog in
#                                      P/share/doc/dotra
#   cpack -G DEB (in build/)           builds the Debian package of the same
#                                      files, the programs stripped, and their
#                                      debug information in dotra-dbgsym
include(GNUInstallDirs)

# The programs are installed as built, debug information included: the
# call-stack listing of a failure report names routines and lines from it.
# The package strips them and carries the debug information apart
# (package_debug.cmake.in).
install(TARGETS dotra_out dotra_in RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, compressed as Debian installs them (man reads both forms):
# the English ones in man1, the Russian ones where man looks for the pages
# of a Russian locale.
find_program(DOTRA_GZIP gzip)
foreach(language en ru)
  if(language STREQUAL en)
    set(subdir "")
  else()
    set(subdir "${language}/")
  endif()
  set(language_pages "")
  foreach(page dotra_out.1 dotra_in.1)
    set(source ${PROJECT_SOURCE_DIR}/man/${subdir}${page})
    if(DOTRA_GZIP)
      set(built ${CMAKE_BINARY_DIR}/man/${subdir}${page}.gz)
      add_custom_command(OUTPUT ${built}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/${subdir}
        COMMAND ${DOTRA_GZIP} -9nc ${source} > ${built}
        DEPENDS ${source}
        COMMENT "Compressing manual page ${subdir}${page}"
        VERBATIM)
      list(APPEND language_pages ${built})
    else()
      list(APPEND language_pages ${source})
    endif()
  endforeach()
  install(FILES ${language_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/${subdir}man1)
  list(APPEND dotra_pages ${language_pages})
endforeach()
add_custom_target(dotra_man_pages ALL DEPENDS ${dotra_pages})

# The maintainer of the Debian package, who also signs its changelog entries.
set(CPACK_PACKAGE_CONTACT "dotra developers <dotra@localhost>"
  CACHE STRING "Maintainer of the Debian package: Name <address>")

# The notices, in the forms Debian reads: the licence as a machine-readable
# copyright file, and NEWS as a Debian changelog, compressed as Debian
# installs it (the name of a native package's changelog).
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
dotra_copyright_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/doc/copyright)
dotra_changelog_file(${PROJECT_SOURCE_DIR}/NEWS "${CPACK_PACKAGE_CONTACT}"
  ${CMAKE_BINARY_DIR}/doc/changelog)
set(dotra_changelog ${CMAKE_BINARY_DIR}/doc/changelog)
if(DOTRA_GZIP)
  add_custom_command(OUTPUT ${dotra_changelog}.gz
    COMMAND ${DOTRA_GZIP} -9nc ${dotra_changelog} > ${dotra_changelog}.gz
    DEPENDS ${dotra_changelog}
    COMMENT "Compressing the changelog"
    VERBATIM)
  set(dotra_changelog ${dotra_changelog}.gz)
endif()
add_custom_target(dotra_notices ALL DEPENDS ${dotra_changelog})
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${dotra_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_PACKAGE_NAME dotra)
set(CPACK_PACKAGE_VENDOR dotra)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Morse code encoder and decoder with a Russian dialogue")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "dotra_out keys typed text as 1000 Hz Morse code tones and writes the codes
to dotra_out.txt; dotra_in decodes typed Morse code into Russian or Latin
letters and keeps a transcript in dotra_in.txt. Both talk to the user in
Russian, in CP866 text.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)

# Runtime dependencies: from dpkg-shlibdeps where it is there, else from the
# libraries that the built programs load (package_depends.cmake.in).
find_program(DOTRA_DPKG_QUERY dpkg-query)
set(DOTRA_READELF "${CMAKE_READELF}")
if(NOT DOTRA_READELF)
  find_program(DOTRA_READELF readelf)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake.in
  ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
  INPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

# Stripping the programs and the debug package, once cpack has installed
# the files it packs.
set(DOTRA_OBJCOPY "${CMAKE_OBJCOPY}")
if(NOT DOTRA_OBJCOPY)
  find_program(DOTRA_OBJCOPY objcopy)
endif()
set(DOTRA_STRIP "${CMAKE_STRIP}")
if(NOT DOTRA_STRIP)
  find_program(DOTRA_STRIP strip)
endif()
find_program(DOTRA_DPKG_DEB dpkg-deb)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_debug.cmake.in
  ${CMAKE_BINARY_DIR}/CPackDebug.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/CPackDebug.cmake)

include(CPack)
