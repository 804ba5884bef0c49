# Cross-builds the Windows programs with Debian's mingw-w64 (the POSIX thread
# model), linked statically, and runs what the build runs (the unit tests
# under ctest) through Wine with a prefix of its own inside the build folder.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOTRA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOTRA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOTRA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DOTRA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DOTRA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DbgHelp reads the debug information for the call-stack listing of failure
# reports; Wine's reads DWARF up to version 4.
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")

# No runtime library to ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine, through the launcher that cmake/wine.cmake writes into the build
# folder, with the build folder's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
