# Read by cpack before it builds a package (from the project's CPack
# configuration file): the files of the package and the archive itself are
# dated SOURCE_DATE_EPOCH, which cpack and dpkg-deb read from the
# environment, the one of the build unless one is given to cpack.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND DEFINED CPACK_DOTRA_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_DOTRA_SOURCE_DATE_EPOCH}")
endif()
