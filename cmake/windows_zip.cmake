# The Windows release, for the cross build of the Windows programs:
#   cpack -G ZIP (in build-windows/)   builds dotra-<version>-win64.zip, a folder
#                                      of the same name with dotra_out.exe,
#                                      dotra_in.exe, their PDBs and README.txt
# (cmake --install build-windows --prefix P puts the same files into P).

# The programs as built, and beside each its PDB, from which the call-stack
# listing of a failure report names routines and lines.
install(TARGETS dotra_out dotra_in RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE_DIR:dotra_out>/dotra_out.pdb $<TARGET_FILE_DIR:dotra_in>/dotra_in.pdb
        DESTINATION .)

# The reader's guide for Windows users, with the line ends of Windows.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-README.txt.in ${CMAKE_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_PACKAGE_NAME dotra)
set(CPACK_PACKAGE_VENDOR dotra)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morse code encoder and decoder with a Russian dialogue")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
# The zip and its files are dated by the release (package_time.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_time.cmake)
include(CPack)
