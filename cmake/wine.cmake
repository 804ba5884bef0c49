# Running the cross-built Windows programs under Wine: the launcher script
# (the build's emulator, see the toolchain file) and the prefixes it uses.
set(DOTRA_WINE_PREFIXES ${CMAKE_BINARY_DIR}/wine-prefixes)
file(MAKE_DIRECTORY ${DOTRA_WINE_PREFIXES})
# The folder of the other users' prefixes, open to every user as a
# temporary folder is, sticky (each makes its own inside it).
file(MAKE_DIRECTORY ${DOTRA_WINE_PREFIXES}/others)
execute_process(COMMAND chmod 1777 ${DOTRA_WINE_PREFIXES}/others COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)

# Makes the prefix of the user who builds before anything runs in it.
add_custom_target(dotra_wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run --version
                  COMMENT "Wine prefix" VERBATIM)
