# The hardening of a Debian package build, as dpkg-buildflags gives it (with
# hardening=+all): fortified C library calls, the stack protector, format
# strings checked, relocations read-only after start-up and bound at once
# (relro and bindnow), and position-independent programs. It goes on every
# build for this system but the sanitizer and fuzz builds, which instrument
# the code their own way; fortified calls need an optimised build, so a
# Debug build goes without them. A WebAssembly module has none of them.
if(NOT WIN32 AND NOT DOTRA_WEB AND NOT DOTRA_SANITIZE AND NOT DOTRA_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Flags given from outside (CXXFLAGS) that already choose a level win.
  if(NOT "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
