#!/bin/sh
# No program holds a test hook: no symbol that a test-hook library defines
# (dotra_*_testing), and none named as a hook is, nor is referred to, in
# either program. A Windows program's symbols are the public ones of its PDB
# (given as PROGRAM.pdb), which llvm-pdbutil lists.
# What a hook library shares with the libraries (inline and template code,
# the implicit members of their types) is no hook: only the symbols that no
# library defines count.
# Usage: test_hooks_test.sh NM PROGRAM... -- HOOK_LIBRARY... -- LIBRARY...
set -eu
nm="$1"
shift
programs=""
while [ "$1" != "--" ]; do
  programs="$programs $1"
  shift
done
shift
hook_libraries=""
while [ "$1" != "--" ]; do
  hook_libraries="$hook_libraries $1"
  shift
done
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The symbols that libraries define, by their mangled names.
defined() {
  for library in "$@"; do
    "$nm" --defined-only "$library" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }'
  done | sort -u
}
defined "$@" >"$work/libraries"
# shellcheck disable=SC2086
defined $hook_libraries | comm -23 - "$work/libraries" >"$work/hooks"
if [ ! -s "$work/hooks" ]; then
  echo "FAIL: the hook libraries define nothing of their own:$hook_libraries" >&2
  exit 1
fi
failures=0
for program in $programs; do
  case "$program" in
    *.pdb) llvm-pdbutil dump --publics "$program" | sed -n 's/.*S_PUB32.*`\(.*\)`.*/\1/p' ;;
    *) "$nm" "$program" | awk '{ print $NF }' ;;
  esac | sort -u >"$work/symbols"
  if [ ! -s "$work/symbols" ]; then
    echo "FAIL: no symbols listed for $program" >&2
    failures=$((failures + 1))
    continue
  fi
  held="$(comm -12 "$work/hooks" "$work/symbols")"
  named="$(grep -E 'for_testing|set_system|set_sound|N5dotra7testing' "$work/symbols" || true)"
  if [ -n "$held" ] || [ -n "$named" ]; then
    echo "FAIL: $program holds test hooks:" $held >&2
    [ -z "$named" ] || echo "$named" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
