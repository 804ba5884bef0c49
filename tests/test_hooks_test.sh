#!/bin/sh
# No program holds a test hook: no symbol that a test-hook library defines
# (dotra_*_testing), and none named as a hook is, nor is referred to, in
# either program.
# Usage: test_hooks_test.sh NM PROGRAM... -- HOOK_LIBRARY...
set -eu
nm="$1"
shift
programs=""
while [ "$1" != "--" ]; do
  programs="$programs $1"
  shift
done
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Every symbol that the hook libraries themselves define (not the inline
# and template code that they share with the libraries), by its mangled name.
for library in "$@"; do
  "$nm" --defined-only "$library" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }'
done | sort -u >"$work/hooks"
if [ ! -s "$work/hooks" ]; then
  echo "FAIL: the hook libraries define nothing: $*" >&2
  exit 1
fi
failures=0
for program in $programs; do
  "$nm" "$program" | awk '{ print $NF }' | sort -u >"$work/symbols"
  held="$(comm -12 "$work/hooks" "$work/symbols")"
  named="$("$nm" -C "$program" | grep -E 'for_testing|set_system|set_sound|dotra::testing' || true)"
  if [ -n "$held" ] || [ -n "$named" ]; then
    echo "FAIL: $program holds test hooks:" $held >&2
    [ -z "$named" ] || echo "$named" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
