# The notices that the install tree and the Debian package carry, made at
# configure time from the files kept in the source: LICENSE and NEWS.

# dotra_copyright_file(LICENSE OUTPUT)
# Writes the licence as a machine-readable Debian copyright file: the
# copyright holders from the licence's "Copyright (c)" line, the licence
# (MIT, which Debian names Expat) with its full text.
function(dotra_copyright_file license output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "${license} has no \"Copyright (c)\" line")
  endif()
  set(holders "${CMAKE_MATCH_1}")
  string(FIND "${text}" "Permission is hereby granted" start)
  if(start LESS 0)
    message(FATAL_ERROR "${license} is not the MIT licence")
  endif()
  string(SUBSTRING "${text}" ${start} -1 terms)
  string(STRIP "${terms}" terms)
  # A field's continuation lines start with a blank; an empty one is " .".
  string(REPLACE "\n" "\n " terms "${terms}")
  string(REPLACE "\n \n" "\n .\n" terms "${terms}")
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    " ${terms}\n")
endfunction()

# dotra_changelog_file(NEWS MAINTAINER OUTPUT)
# Writes NEWS as a Debian changelog. NEWS holds one entry per release,
# newest first: a line "dotra VERSION (YYYY-MM-DD)", an empty line, then the
# changes as "  * " items. Each entry is signed by MAINTAINER
# ("Name <address>") on its date. The first entry must be this version.
function(dotra_changelog_file news maintainer output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
  file(READ ${news} text)
  set(header "${PROJECT_NAME} [^ \n]+ \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)")
  if(NOT text MATCHES "^(${header})\n\n")
    message(FATAL_ERROR
      "${news} does not start with a line \"${PROJECT_NAME} VERSION (YYYY-MM-DD)\" and an empty line")
  endif()
  string(REGEX MATCHALL "\n${header}\n" headers "\n${text}")
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(first_version "")
  set(signature "")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  foreach(line IN LISTS headers)
    string(STRIP "${line}" line)
    string(REGEX MATCH "^${PROJECT_NAME} ([^ ]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$" parts "${line}")
    set(version ${CMAKE_MATCH_1})
    math(EXPR year "${CMAKE_MATCH_2}")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    if(NOT first_version)
      set(first_version ${version})
    endif()
    # The day of the week, 0 for Sunday (Sakamoto's method).
    math(EXPR month_index "${month} - 1")
    list(GET offsets ${month_index} offset)
    set(y ${year})
    if(month LESS 3)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    list(GET weekdays ${weekday} weekday_name)
    list(GET months ${month_index} month_name)
    if(day LESS 10)
      set(day "0${day}")
    endif()
    # Each entry but the first starts after the signature of the one before.
    string(REPLACE "${line}\n"
      "${signature}${PROJECT_NAME} (${version}) unstable; urgency=medium\n" text "${text}")
    set(signature
      " -- ${maintainer}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
  endforeach()
  if(NOT first_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
      "The first entry of ${news} is for version '${first_version}', not ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" signature "${signature}")
  string(APPEND text "\n\n${signature}")
  string(REGEX REPLACE "\n\n+ -- " "\n\n -- " text "${text}")
  file(WRITE ${output} "${text}")
endfunction()
