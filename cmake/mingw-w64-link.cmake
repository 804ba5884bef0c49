# The link rule of the Windows programs (the toolchain file names this file
# as its rule override): after lld, the DWARF sections that mingw-w64's C
# runtime brings along are stripped, so that the PDB is the only debug
# information of a program.
list(APPEND CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_STRIP} --strip-debug <TARGET>")
