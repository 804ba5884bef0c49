#!/bin/sh
# Builds everything and runs every test: once in a normal build (build/) and
# once with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# Either failing fails the command.
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
j="$(jobs)"

echo "== normal build"
cmake -S . -B build -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$j"
ctest --test-dir build --output-on-failure -j "$j"

echo "== sanitizer build"
cmake -S . -B build-sanitize -DDOTRA_SANITIZE=ON -DDOTRA_BUILD_TESTS=ON -DDOTRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$j"
ctest --test-dir build-sanitize --output-on-failure -j "$j"
