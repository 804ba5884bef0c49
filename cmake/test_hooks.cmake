# dotra_test_hooks(<library> <source>...): <library>_testing, the hooks for
# tests that run a library in-process. Its sources sit beside the library's
# own (they reach the state that the library keeps through its private
# headers), its header in testing/include/<folder>/testing.hpp. Only test
# targets link it: no program holds a hook, and the library never sees its
# header.
function(dotra_test_hooks library)
  add_library(${library}_testing STATIC ${ARGN})
  target_include_directories(${library}_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${library}_testing PUBLIC ${library} PRIVATE dotra_warnings)
endfunction()
