#!/bin/sh
# Configures every option combination that the documents, run.sh, test.sh and
# the benchmark scripts use, each in a fresh folder under BUILD_ROOT
# (build-configurations/ by default). Configuring checks the build graph
# (cmake/build_graph.cmake), so a library or target that one combination
# lacks fails here. With --build, each combination is built too.
#   scripts/configurations.sh [--build] [BUILD_ROOT]
set -eu
cd "$(dirname "$0")/.."
. ./scripts/packages.sh
build=0
if [ "${1:-}" = "--build" ]; then
  build=1
  shift
fi
root="${1:-build-configurations}"
rm -rf "$root"
mkdir -p "$root"
failed=0
cmake_command=cmake

# configure NAME [CMAKE ARGUMENTS]
configure() {
  name="$1"
  shift
  # shellcheck disable=SC2086
  if ! $cmake_command -S . -B "$root/$name" "$@" >"$root/$name.log" 2>&1; then
    echo "configuration $name FAILED to configure:"
    tail -n 20 "$root/$name.log"
    failed=1
    return
  fi
  if [ "$build" -eq 1 ] && ! cmake --build "$root/$name" -j "$(build_jobs)" >>"$root/$name.log" 2>&1; then
    echo "configuration $name FAILED to build:"
    grep -E 'error|Error' "$root/$name.log" | head -n 20
    failed=1
    return
  fi
  echo "configuration $name: ok"
}

windows="-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake"
configure default
configure programs_only -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF
# A machine with only the build packages: no GoogleTest, no Google Benchmark.
configure without_test_frameworks -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
configure tests_and_bench -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=ON
configure bench_without_tests -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=ON
configure tests_without_bench -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=OFF
configure sanitize -DDOTRA_SANITIZE=ON -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=OFF
configure windows "$windows"
configure windows_programs_only "$windows" -DDOTRA_BUILD_TESTS=OFF
configure with_windows_programs -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=ON \
  -DDOTRA_WINDOWS_BUILD="$PWD/$root/windows"
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ configure fuzz -DDOTRA_FUZZ=ON -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF
  CC=clang CXX=clang++ configure fuzz_with_tests -DDOTRA_FUZZ=ON -DDOTRA_BUILD_TESTS=ON \
    -DDOTRA_BUILD_BENCH=OFF
fi
# The browser build, by emcmake, once web/'s npm packages are there (test.sh
# and run.sh web install them first).
if command -v emcmake >/dev/null 2>&1 && [ -d web/node_modules ]; then
  export_web_node_path
  cmake_command="emcmake cmake"
  configure web
  configure web_programs_only -DDOTRA_BUILD_TESTS=OFF
  cmake_command=cmake
fi
exit "$failed"
