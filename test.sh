#!/bin/sh
# Builds everything and runs every test: every option combination that the
# scripts and the README use is configured first (scripts/configurations.sh,
# in build-configurations/); then the Windows programs are cross-built
# (build-windows/) with their unit tests under Wine, then a normal build
# (build/) whose end-to-end tests run both the Linux programs and, under Wine,
# the Windows ones, then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/); then, when clang is there,
# each fuzz target for FUZZ_SECONDS seconds (60 unless set; 0 skips it) in a
# libFuzzer build (build-fuzz/). Every build treats a warning as an error
# (DOTRA_WERROR). Any failing fails the command.
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
j="$(jobs)"
# The Wine server that the Windows tests keep going ends with this script.
trap 'if [ -x build-windows/wine-run ]; then build-windows/wine-run --stop-server; fi' EXIT

echo "== option combinations"
scripts/configurations.sh

echo "== Windows cross build, tests under Wine"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DDOTRA_BUILD_TESTS=ON -DDOTRA_WERROR=ON >/dev/null
cmake --build build-windows -j "$j"
ctest --test-dir build-windows --output-on-failure -j "$j"

echo "== normal build, end-to-end tests of the Windows programs too"
cmake -S . -B build -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=ON -DDOTRA_WERROR=ON \
  -DDOTRA_WINDOWS_BUILD="$PWD/build-windows" >/dev/null
cmake --build build -j "$j"
ctest --test-dir build --output-on-failure -j "$j"

echo "== sanitizer build"
cmake -S . -B build-sanitize -DDOTRA_SANITIZE=ON -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=OFF \
  -DDOTRA_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$j"
ctest --test-dir build-sanitize --output-on-failure -j "$j"

fuzz_seconds="${FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing, $fuzz_seconds s per target"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDOTRA_FUZZ=ON -DDOTRA_BUILD_TESTS=OFF \
    -DDOTRA_BUILD_BENCH=OFF -DDOTRA_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$j"
  fuzz/run.sh build-fuzz "$fuzz_seconds"
fi
