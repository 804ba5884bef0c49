#!/bin/sh
# Builds the programs and starts one: the Encoder by default,
# the Decoder with "./run.sh dotra_in".
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES
program="${1:-dotra_out}"
case "$program" in
  dotra_out|dotra_in) ;;
  *) echo "usage: ./run.sh [dotra_out|dotra_in]" >&2; exit 2 ;;
esac
cmake -S . -B build -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(build_jobs)" --target "$program" >/dev/null
exec "./build/bin/$program"
