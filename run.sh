#!/bin/sh
# Builds the programs and starts one: the Encoder by default, the Decoder
# with "./run.sh dotra_in". Further arguments go to the program, as in
# "./run.sh dotra_in --help"; with no program named they go to the Encoder
# ("./run.sh --version").
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh
program=dotra_out
case "${1:-}" in
  dotra_out|dotra_in) program="$1"; shift ;;
  ""|-*) ;;
  *) echo "usage: ./run.sh [dotra_out|dotra_in] [ARGUMENT...]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES
cmake -S . -B build -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(build_jobs)" --target "$program" >/dev/null
exec "./build/bin/$program" "$@"
