# The Windows release, for the cross build of the Windows programs:
#   cpack -G ZIP (in build-windows/)   builds dotra-<version>-win64.zip, a folder
#                                      of the same name with dotra_out.exe,
#                                      dotra_in.exe, their PDBs, README.txt,
#                                      LICENSE.txt and the manual pages as
#                                      text in manual/
# (cmake --install build-windows --prefix P puts the same files into P).

# The programs as built, and beside each its PDB, from which the call-stack
# listing of a failure report names routines and lines.
install(TARGETS dotra_out dotra_in RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE_DIR:dotra_out>/dotra_out.pdb $<TARGET_FILE_DIR:dotra_in>/dotra_in.pdb
        DESTINATION .)

# The reader's guide for Windows users, with the line ends of Windows.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-README.txt.in ${CMAKE_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
# The licence, which goes with every copy.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)

# The manual pages, English and Russian, as text made from the same sources
# as the installed ones (manual_text.cmake).
find_program(DOTRA_GROFF groff)
if(NOT DOTRA_GROFF)
  message(FATAL_ERROR "The Windows release needs groff for its manual (Debian package groff-base)")
endif()
set(dotra_manual "")
foreach(page dotra_out dotra_in)
  foreach(language en ru)
    if(language STREQUAL en)
      set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
    else()
      set(source ${PROJECT_SOURCE_DIR}/man/${language}/${page}.1)
    endif()
    set(text ${CMAKE_BINARY_DIR}/manual/${page}.${language}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${DOTRA_GROFF} -DPAGE=${source} -DOUTPUT=${text}
              -P ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
      COMMENT "Manual page ${page}.${language}.txt"
      VERBATIM)
    list(APPEND dotra_manual ${text})
  endforeach()
endforeach()
add_custom_target(dotra_manual_text ALL DEPENDS ${dotra_manual})
install(FILES ${dotra_manual} DESTINATION manual)

set(CPACK_PACKAGE_NAME dotra)
set(CPACK_PACKAGE_VENDOR dotra)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morse code encoder and decoder with a Russian dialogue")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
# The zip and its files are dated by the release (package_time.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_time.cmake)
include(CPack)
