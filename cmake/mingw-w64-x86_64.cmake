# Cross-builds the Windows programs with Debian's clang for the target
# x86_64-w64-mingw32, on mingw-w64's headers, C runtime and Windows import
# libraries and the C++ library of Debian's mingw-w64 g++ (the POSIX thread
# model), linked by lld, statically: the programs import system DLLs only.
# Each program's debug information is CodeView in a PDB beside it (the PDB
# is what the DbgHelp of Windows reads); the .exe carries no DWARF. What the
# build runs (the unit tests under ctest) runs through Wine, with a prefix of
# its own inside the build folder.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOTRA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${DOTRA_MINGW})
set(CMAKE_CXX_COMPILER_TARGET ${DOTRA_MINGW})
set(CMAKE_RC_COMPILER ${DOTRA_MINGW}-windres)
set(CMAKE_STRIP llvm-strip)

# mingw-w64's headers and libraries.
set(CMAKE_SYSROOT /usr/${DOTRA_MINGW})
set(CMAKE_FIND_ROOT_PATH /usr/${DOTRA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ library and the compiler runtime (libgcc) of the mingw-w64 g++,
# whose folder is named for its version and thread model ("12-posix"), a
# name that clang does not take for a version: its headers and libraries
# are given by path.
file(GLOB DOTRA_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${DOTRA_MINGW}/*-posix)
list(SORT DOTRA_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET DOTRA_MINGW_GCC_DIRS 0 DOTRA_MINGW_GCC)
if(NOT EXISTS "${DOTRA_MINGW_GCC}/libstdc++.a")
  message(FATAL_ERROR "no C++ library of the mingw-w64 g++ in /usr/lib/gcc/${DOTRA_MINGW}/*-posix "
                      "(Debian package g++-mingw-w64-x86-64-posix)")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${DOTRA_MINGW_GCC}/include/c++
    ${DOTRA_MINGW_GCC}/include/c++/${DOTRA_MINGW} ${DOTRA_MINGW_GCC}/include/c++/backward)

# Debug information as CodeView (the -g of a build type then writes no DWARF).
set(CMAKE_CXX_FLAGS_INIT "-gcodeview")
set(CMAKE_C_FLAGS_INIT "-gcodeview")

# lld writes program.pdb beside program.exe and the PDB's path into the .exe.
# -static: no runtime library to ship beside the programs; the C++ library's
# threads are mingw-w64's winpthreads, linked in as well.
# The compile options come along on the link line, where clang has no use
# for them.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -static -pthread -L${DOTRA_MINGW_GCC} -Wl,--pdb= -Qunused-arguments")

# mingw-w64's C runtime objects carry DWARF, which lld keeps beside the PDB:
# it is stripped from every program after linking (cmake/mingw-w64-link.cmake).
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-link.cmake)

# Wine, through the launcher that cmake/wine.cmake writes into the build
# folder, with the build folder's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
