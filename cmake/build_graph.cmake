# Checks the build graph once every folder is added, so that a mistake shows
# when the build is configured, in every option combination, rather than as
# a missing header or library in one of them:
# - every library a target of ours links by a plain name is a target of this
#   build (a name that is none would be passed to the linker as -lname), or
#   a system library named here; names with "::" are checked by CMake itself;
# - every compiled target of ours links dotra_warnings;
# - no target exports the source root as an include folder: each library
#   offers only its own include/ folder.
set(DOTRA_SYSTEM_LIBRARIES dbghelp winmm)

function(dotra_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    dotra_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(dotra_check_build_graph)
  dotra_targets_of(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" ours)
    get_target_property(type ${target} TYPE)
    if(NOT ours OR type STREQUAL "UTILITY")
      continue()
    endif()
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "::" OR link IN_LIST DOTRA_SYSTEM_LIBRARIES)
        continue()
      endif()
      if(NOT TARGET ${link})
        message(FATAL_ERROR "${target} links ${link}, which is no target of this build")
      endif()
    endforeach()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(NOT direct OR NOT dotra_warnings IN_LIST direct)
        message(FATAL_ERROR "${target} does not link dotra_warnings")
      endif()
    endif()
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      foreach(include IN LISTS includes)
        if(include STREQUAL PROJECT_SOURCE_DIR)
          message(FATAL_ERROR "${target} exports the source root as an include folder")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

dotra_check_build_graph()
