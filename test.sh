#!/bin/sh
# Builds everything and runs every test: every option combination that the
# scripts and the documents use is configured first (scripts/configurations.sh,
# in build-configurations/), and the C++ sources are checked against
# .clang-format (scripts/format.sh --check); then the Windows programs are cross-built
# (build-windows/, by clang and lld) with their unit tests under Wine, then
# a normal build (build/) whose end-to-end tests run both the Linux programs
# and, under Wine, the Windows ones and their release zip, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/), then the
# browser build (build-web/, by Debian's emscripten) with its tests in
# headless Chromium; then, when clang is there, each fuzz target for FUZZ_SECONDS seconds (60 unless set; 0 skips it) in a
# libFuzzer build (build-fuzz/). Every build treats a warning as an error
# (DOTRA_WERROR). Every test suite runs even when an earlier one fails; the
# last line sums them all up, the tests of every ctest run and the fuzz
# targets, as "N passed, N failed, N skipped". Any failing fails the
# command, and a step that stops it (a build that fails) counts as one
# failure.
#
# The run writes nothing outside the tree: everything it starts gets a home,
# XDG folders and a temporary folder of its own in build/test-home (the
# temporary folder is emptied at the end), and Wine its own in the Windows
# build folder. At the end the caller's temporary folder must hold nothing
# new, and a home that was empty must still be empty (one check each).
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh

passed=0
failed=0
skipped=0
step="installing packages"
caller_tmp="${TMPDIR:-/tmp}"
caller_home="${HOME:-}"
home_was_empty=0
if [ -n "$caller_home" ] && [ -d "$caller_home" ] && [ -z "$(ls -A "$caller_home")" ]; then
  home_was_empty=1
fi
suite_home="$PWD/build/test-home"
rm -rf "$suite_home/tmp"
mkdir -p "$suite_home/home/.config" "$suite_home/home/.local/share" "$suite_home/home/.local/state" \
  "$suite_home/home/.cache" "$suite_home/tmp" "$suite_home/run"
# Open to the other user that some tests run a program as, as /tmp is.
chmod 1777 "$suite_home/tmp"
chmod 700 "$suite_home/run"
ls -A "$caller_tmp" | sort >"$suite_home/caller-tmp.before"
HOME="$suite_home/home"
XDG_CONFIG_HOME="$HOME/.config"
XDG_DATA_HOME="$HOME/.local/share"
XDG_STATE_HOME="$HOME/.local/state"
XDG_CACHE_HOME="$HOME/.cache"
XDG_RUNTIME_DIR="$suite_home/run"
TMPDIR="$suite_home/tmp"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR
logs="$(mktemp -d)"
# suite NAME COMMAND...: runs a ctest command, its output shown as it comes,
# and adds its counts to the summary; a run without counts is one failure.
suite() {
  name="$1"
  shift
  step="$name"
  { "$@" && code=0 || code=$?; echo "$code" >"$logs/$name.status"; } 2>&1 | tee "$logs/$name.log"
  counts="$(sed -n 's/.* \([0-9][0-9]*\) tests* failed out of \([0-9][0-9]*\).*/\1 \2/p' "$logs/$name.log" |
    tail -n 1)"
  # A test that skips itself counts as skipped only.
  suite_skipped="$(grep -c '\*\*\*Skipped' "$logs/$name.log" || true)"
  if [ -n "$counts" ]; then
    # shellcheck disable=SC2086
    set -- $counts
    failed=$((failed + $1))
    passed=$((passed + $2 - $1 - suite_skipped))
    skipped=$((skipped + suite_skipped))
  fi
  if [ "$(cat "$logs/$name.status")" -ne 0 ] && { [ -z "$counts" ] || [ "$1" -eq 0 ]; }; then
    failed=$((failed + 1))
  fi
}
# The summary, also when a step stops the script; and the Wine server that
# the Windows tests keep going ends with it.
finish() {
  status=$?
  if [ "$status" -ne 0 ] && [ "$step" != "done" ]; then
    echo "test.sh: stopped during: $step"
    failed=$((failed + 1))
  fi
  if [ -x build-windows/wine-run ]; then build-windows/wine-run --stop-server; fi
  rm -rf "$logs" "$suite_home/tmp"
  left="$(ls -A "$caller_tmp" | sort | comm -13 "$suite_home/caller-tmp.before" - || true)"
  if [ -n "$left" ]; then
    echo "test.sh: left in $caller_tmp:" "$left"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  if [ "$home_was_empty" -eq 0 ]; then
    skipped=$((skipped + 1))
  elif [ -n "$(ls -A "$caller_home")" ]; then
    echo "test.sh: written into $caller_home:" "$(ls -A "$caller_home")"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  echo "$passed passed, $failed failed, $skipped skipped"
  if [ "$failed" -ne 0 ]; then exit 1; fi
}
trap finish EXIT

# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
step="installing the npm packages of web/"
ensure_web_modules
export_web_node_path
j="$(build_jobs)"

echo "== option combinations"
step="option combinations"
scripts/configurations.sh

echo "== format check"
step="format check"
# The C++ sources as .clang-format has them: one check in the summary.
if scripts/format.sh --check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== Windows cross build, tests under Wine"
step="Windows cross build"
# A folder that another compiler configured (the former g++ cross build)
# keeps it: such a folder is made afresh.
if [ -f build-windows/CMakeCache.txt ] &&
  ! grep -qs 'CMAKE_CXX_COMPILER_ID "Clang"' build-windows/CMakeFiles/*/CMakeCXXCompiler.cmake; then
  rm -rf build-windows
fi
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DDOTRA_BUILD_TESTS=ON -DDOTRA_WERROR=ON >/dev/null
cmake --build build-windows -j "$j"
suite windows ctest --test-dir build-windows --output-on-failure -j "$j"

echo "== normal build, end-to-end tests of the Windows programs too"
step="normal build"
cmake -S . -B build -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=ON -DDOTRA_WERROR=ON \
  -DDOTRA_WINDOWS_BUILD="$PWD/build-windows" >/dev/null
cmake --build build -j "$j"
suite normal ctest --test-dir build --output-on-failure -j "$j"

echo "== sanitizer build"
step="sanitizer build"
cmake -S . -B build-sanitize -DDOTRA_SANITIZE=ON -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=OFF \
  -DDOTRA_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$j"
suite sanitizer ctest --test-dir build-sanitize --output-on-failure -j "$j"

echo "== browser build, tests in headless Chromium"
step="browser build"
emcmake cmake -S . -B build-web -DDOTRA_BUILD_TESTS=ON -DDOTRA_WERROR=ON >/dev/null
cmake --build build-web -j "$j"
suite web ctest --test-dir build-web --output-on-failure -j "$j"

fuzz_seconds="${FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing, $fuzz_seconds s per target"
  step="fuzz build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DDOTRA_FUZZ=ON -DDOTRA_BUILD_TESTS=OFF \
    -DDOTRA_BUILD_BENCH=OFF -DDOTRA_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$j"
  step="fuzzing"
  { fuzz/run.sh build-fuzz "$fuzz_seconds" && code=0 || code=$?; echo "$code" >"$logs/fuzz.status"; } 2>&1 |
    tee "$logs/fuzz.log"
  fuzz_passed="$(grep -c '^fuzz [^ ]*: ' "$logs/fuzz.log" || true)"
  fuzz_failed="$(grep -c '^fuzz [^ ]* FAILED' "$logs/fuzz.log" || true)"
  passed=$((passed + fuzz_passed))
  failed=$((failed + fuzz_failed))
  if [ "$(cat "$logs/fuzz.status")" -ne 0 ] && [ "$fuzz_failed" -eq 0 ]; then failed=$((failed + 1)); fi
fi
step="done"
