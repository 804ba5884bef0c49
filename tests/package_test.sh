#!/bin/sh
# Builds the Debian package of the build and checks it from the outside:
# its files (both programs, as built, and both manual pages in English and
# in Russian), its control fields (the ALSA library among the dependencies),
# and that dpkg installs and removes it cleanly in a scratch root.
# Usage: package_test.sh CPACK BUILD_DIR
set -eu
cpack="$1"
build="$2"
export LC_ALL=C

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
set -- "$work/package"/*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "FAIL: cpack made no single .deb: $*" >&2
  exit 1
fi
deb="$1"

# Files: the programs executable, the pages readable, all owned by root.
dpkg-deb -c "$deb" >"$work/contents"
for entry in \
  '-rwxr-xr-x root/root .* \./usr/bin/dotra_out$' \
  '-rwxr-xr-x root/root .* \./usr/bin/dotra_in$' \
  '-rw-r--r-- root/root .* \./usr/share/man/man1/dotra_out\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/man1/dotra_in\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/ru/man1/dotra_out\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/ru/man1/dotra_in\.1(\.gz)?$'; do
  grep -Eq -- "^$entry" "$work/contents" || fail "no entry like $entry"
done
if grep -v -E ' \./usr/(|bin/|bin/dotra_(out|in)|share/|share/man/|share/man/(ru/)?|share/man/(ru/)?man1/|share/man/(ru/)?man1/dotra_(out|in)\.1(\.gz)?)$' \
    "$work/contents" >"$work/unexpected"; then
  cat "$work/unexpected" >&2
  fail "unexpected files in the package"
fi

dpkg-deb -x "$deb" "$work/tree"
for program in dotra_out dotra_in; do
  cmp -s "$build/bin/$program" "$work/tree/usr/bin/$program" ||
    fail "the packaged $program differs from $build/bin/$program"
done

# Control fields.
dpkg-deb -I "$deb" >"$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
[ "$(field Package)" = dotra ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is '$(field Architecture)'"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
echo "$(field Depends)" | tr ',' '\n' | sed 's/^ *//' | grep -Eq '^libasound2(t64)?( \(.*\))?$' ||
  fail "Depends '$(field Depends)' does not name the ALSA library"

# Install and remove in a scratch root with an empty package database
# (dependencies are not there, so they are not enforced); nothing may stay.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --log=/dev/null"
$dpkg --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[ -x "$root/usr/bin/dotra_out" ] && [ -x "$root/usr/bin/dotra_in" ] ||
  fail "dpkg -i did not install the programs"
$dpkg -r dotra >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
left="$(find "$root" -path "$root/var" -prune -o ! -path "$root" -print)"
[ -z "$left" ] || fail "dpkg -r left: $left"

[ "$failures" -eq 0 ]
