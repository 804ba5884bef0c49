# The link rule of the Windows programs (the toolchain file names this file
# as its rule override): after lld, the DWARF sections that mingw-w64's C
# runtime brings along are stripped, so that the PDB is the only debug
# information of a program.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The compiler and its flags are settled when a build folder is first
  # configured: one made with another toolchain keeps it.
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} was configured with ${CMAKE_CXX_COMPILER}; "
                      "remove it and configure it afresh for clang and lld")
endif()
list(APPEND CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_STRIP} --strip-debug <TARGET>")
