#!/bin/sh
# Builds the programs and starts one: the Encoder by default,
# the Decoder with "./run.sh dotra_in". "./run.sh web" builds the page
# instead (build-web/site/) and serves it on 127.0.0.1 (port 8080, or PORT).
set -eu
cd "$(dirname "$0")"
. ./scripts/packages.sh
program="${1:-dotra_out}"
case "$program" in
  dotra_out|dotra_in) ;;
  web)
    # shellcheck disable=SC2046
    ensure_packages $(web_packages)
    ensure_web_modules
    export_web_node_path
    emcmake cmake -S . -B build-web -DDOTRA_BUILD_TESTS=OFF >/dev/null
    cmake --build build-web -j "$(build_jobs)" >/dev/null
    port="${PORT:-8080}"
    echo "The page is served at http://127.0.0.1:$port/ (Ctrl-C stops the server):"
    echo "  the Encoder: http://127.0.0.1:$port/?dotra_out"
    echo "  the Decoder: http://127.0.0.1:$port/?dotra_in"
    exec python3 -m http.server --bind 127.0.0.1 --directory build-web/site "$port"
    ;;
  *) echo "usage: ./run.sh [dotra_out|dotra_in|web]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES
cmake -S . -B build -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(build_jobs)" --target "$program" >/dev/null
exec "./build/bin/$program"
