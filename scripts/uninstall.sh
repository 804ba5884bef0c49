#!/bin/sh
# Removes what "cmake --install BUILD_DIR --prefix PREFIX" installed there:
#   scripts/uninstall.sh BUILD_DIR PREFIX
# The build folder tells which files it installs: they are installed once
# more into a folder of this script's own, and each is removed from PREFIX.
# Then every folder on their paths that is left empty goes too, up to the
# prefix, which stays; in /usr/local, bin/, share/ and share/man/ stay as
# well, since Debian makes them there for every system. Files of other
# programs stay, and so do their folders. Works after any number of installs
# to different prefixes: name each prefix in turn. CMAKE names the cmake to
# use (cmake on the PATH by default).
set -eu
if [ "$#" -ne 2 ]; then
  echo "usage: scripts/uninstall.sh BUILD_DIR PREFIX" >&2
  exit 2
fi
build="$1"
prefix="$(cd "$2" && pwd)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 ||
  { cat "$stage.log" >&2; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
cd "$stage$prefix"
find . ! -type d | while read -r file; do
  if [ -e "$prefix/${file#./}" ] || [ -L "$prefix/${file#./}" ]; then
    rm -f "$prefix/${file#./}"
    echo "removed ${prefix}/${file#./}"
  fi
done
# Deepest first, so that a folder emptied by the removal of its last
# subfolder goes as well.
find . -mindepth 1 -type d | sort -r | while read -r folder; do
  if [ "$prefix" = /usr/local ]; then
    case "${folder#./}" in
      bin | share | share/man) continue ;;
    esac
  fi
  if [ -d "$prefix/${folder#./}" ] && rmdir "$prefix/${folder#./}" 2>/dev/null; then
    echo "removed ${prefix}/${folder#./}/"
  fi
done
