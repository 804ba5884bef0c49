# Builds of one commit give the same bytes in any build folder: the
# programs, their debug information and the packages name no folder of the
# machine that built them. Paths in the source tree are written relative to
# it (the call-stack listing of a failure report shows
# "encoder/dotra_out.cpp"). The compiler's working directory, a folder of
# the build, is written as "." by clang; for GCC, which has no such option,
# the build folder is mapped away, after the source tree so that it wins for
# a build folder inside the tree.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-ffile-compilation-dir=.)
else()
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()

# The time that the packages give every file they hold, and that the
# archives are dated (SOURCE_DATE_EPOCH, as the tools of reproducible builds
# read it): one given from outside, else the day of this release in NEWS, at
# midnight UTC, the date that the Debian changelog has.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(DOTRA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
  file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS dotra_release_line LIMIT_COUNT 1)
  if(NOT dotra_release_line MATCHES "\\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    message(FATAL_ERROR "NEWS does not start with a line \"${PROJECT_NAME} VERSION (YYYY-MM-DD)\"")
  endif()
  # Days since 1970-01-01 of the civil date, in the proleptic Gregorian
  # calendar (years counted from March, so that the leap day comes last).
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR DOTRA_SOURCE_DATE_EPOCH "(${era} * 146097 + ${day_of_era} - 719468) * 86400")
endif()
# cpack copies the CPACK_ variables into its configuration.
set(CPACK_DOTRA_SOURCE_DATE_EPOCH "${DOTRA_SOURCE_DATE_EPOCH}")

# lld writes the PDB's full path into each Windows program, and makes every
# relative path in the PDB absolute against its working directory: the
# program names its PDB alone (found beside it, in the current folder or in
# _NT_SYMBOL_PATH), and the PDB's paths are rooted at "/", which stands for
# the source tree (sources) or the link's folder (objects). Nor is the link
# dated.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options("LINKER:--Xlink=/pdbaltpath:%_PDB%" "LINKER:--Xlink=/pdbsourcepath:/"
                   "LINKER:--no-insert-timestamp")
endif()
