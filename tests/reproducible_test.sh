#!/bin/sh
# Two builds of the same sources, in two build folders of different names,
# one after the other, give the same bytes: the programs as built, their
# debug files, both Debian packages and, with a cross compiler for Windows,
# the programs, PDBs and zip of the Windows release. Each build is made
# afresh, with only what is compared (no tests), and with no
# SOURCE_DATE_EPOCH from outside: the build dates its packages itself.
#
#   sh reproducible_test.sh CMAKE CPACK SOURCE_DIR WORK_DIR [windows]
set -eu
cmake="$1"
cpack="$2"
source="$3"
work="$4"
windows="${5:-}"
. "$source/scripts/packages.sh"
jobs="$(build_jobs)"
unset SOURCE_DATE_EPOCH
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# build FOLDER: the Linux build and its packages, then the Windows one.
build() {
  rm -rf "$1"
  "$cmake" -S "$source" -B "$1/linux" -DDOTRA_BUILD_TESTS=OFF -DDOTRA_BUILD_BENCH=OFF >"$1.log" 2>&1 ||
    fail "configuring $1/linux: $(cat "$1.log")"
  "$cmake" --build "$1/linux" -j "$jobs" >>"$1.log" 2>&1 || fail "building $1/linux: $(cat "$1.log")"
  (cd "$1/linux" && "$cpack" -G DEB >>"$1.log" 2>&1) || fail "packing $1/linux: $(cat "$1.log")"
  if [ -n "$windows" ]; then
    "$cmake" -S "$source" -B "$1/windows" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
      -DDOTRA_BUILD_TESTS=OFF >>"$1.log" 2>&1 || fail "configuring $1/windows: $(cat "$1.log")"
    "$cmake" --build "$1/windows" -j "$jobs" --target dotra_out dotra_in >>"$1.log" 2>&1 ||
      fail "building $1/windows: $(cat "$1.log")"
    (cd "$1/windows" && "$cpack" -G ZIP >>"$1.log" 2>&1) || fail "packing $1/windows: $(cat "$1.log")"
  fi
}

# The files compared, relative to a build folder, one a line.
compared() {
  (cd "$1" && {
    echo linux/bin/dotra_out
    echo linux/bin/dotra_in
    find linux/_CPack_Packages -path '*/usr/lib/debug/.build-id/*.debug' | sed 's|^linux/_CPack_Packages/[^/]*/DEB/||'
    ls linux/*.deb
    if [ -n "$windows" ]; then
      ls windows/bin/dotra_out.exe windows/bin/dotra_out.pdb windows/bin/dotra_in.exe \
        windows/bin/dotra_in.pdb windows/*.zip
    fi
  } | sort)
}
# The debug files are taken from where the debug package was put together.
path_of() {
  case "$2" in
    dotra-dbgsym/*) find "$1/linux/_CPack_Packages" -path "*/DEB/$2" ;;
    *) echo "$1/$2" ;;
  esac
}

first="$work/first"
second="$work/second-build-folder"
build "$first"
build "$second"

compared "$first" >"$work/first.files"
compared "$second" >"$work/second.files"
cmp -s "$work/first.files" "$work/second.files" ||
  { diff "$work/first.files" "$work/second.files" >&2 || true; fail "the builds made other files"; }
grep -q '\.debug$' "$work/first.files" || fail "no debug files in the debug package"
grep -q 'dbgsym.*\.deb$' "$work/first.files" || fail "no debug package"
count=0
differ=0
while read -r file; do
  count=$((count + 1))
  if ! cmp "$(path_of "$first" "$file")" "$(path_of "$second" "$file")" >&2; then
    differ=$((differ + 1))
  fi
  # No folder of either build is named inside.
  for folder in "$first" "$second"; do
    if grep -qaF "$folder" "$(path_of "$first" "$file")"; then
      echo "$file names $folder" >&2
      differ=$((differ + 1))
    fi
  done
done <"$work/first.files"
[ "$differ" -eq 0 ] || fail "$differ of $count files differ between the two builds"
echo "$count files the same in both builds:"
cat "$work/first.files"
rm -rf "$first" "$second"
