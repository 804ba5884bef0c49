# Checks the build graph once every folder is added, so that a mistake shows
# when the build is configured, in every option combination, rather than as
# a missing header or library in one of them:
# - every library a target of ours links by a plain name is a target of this
#   build (a name that is none would be passed to the linker as -lname), or
#   a system library named here; names with "::" are checked by CMake itself;
# - every compiled target of ours links dotra_warnings;
# - no target exports the source root as an include folder: each library
#   offers only its own include/ folder;
# - the layers link one way only: a library links only libraries of lower
#   layers (the numbers below), never one of its own layer or above;
# - only the platform layer (platform/, platform/sound/) reaches the page of
#   the browser build: no source of another folder includes emscripten's
#   headers, in every build, the browser's or not.
set(DOTRA_SYSTEM_LIBRARIES dbghelp winmm)
set(DOTRA_LAYERS
  dotra_charset=0
  dotra_platform=1
  dotra_sound=2
  dotra_process=2
  dotra_record_io=3
  dotra_encoder=4
  dotra_decoder=4
)

function(dotra_layer_of target out)
  set(${out} "" PARENT_SCOPE)
  foreach(entry IN LISTS DOTRA_LAYERS)
    if(entry MATCHES "^${target}=([0-9]+)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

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
      dotra_layer_of(${target} layer)
      dotra_layer_of(${link} link_layer)
      if(NOT layer STREQUAL "" AND NOT link_layer STREQUAL "" AND NOT link_layer LESS layer)
        message(FATAL_ERROR "${target} links ${link}, which is not in a lower layer")
      endif()
    endforeach()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(NOT direct OR NOT dotra_warnings IN_LIST direct)
        message(FATAL_ERROR "${target} does not link dotra_warnings")
      endif()
    endif()
    get_target_property(sources ${target} SOURCES)
    cmake_path(APPEND PROJECT_SOURCE_DIR platform OUTPUT_VARIABLE platform_dir)
    cmake_path(IS_PREFIX platform_dir "${source_dir}" in_platform)
    if(sources AND NOT in_platform)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
        if(EXISTS "${source}" AND NOT IS_DIRECTORY "${source}")
          file(STRINGS "${source}" page_includes REGEX "^#include <emscripten")
          if(page_includes)
            message(FATAL_ERROR "${source} includes emscripten's headers, which only platform/ may")
          endif()
        endif()
      endforeach()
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
