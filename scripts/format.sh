#!/bin/sh
# Formats the C++ sources of the tree in place by .clang-format, installing
# clang-format when it is missing. With --check, changes nothing: lists the
# files that formatting would change and fails when there are any.
#   scripts/format.sh [--check]
set -eu
cd "$(dirname "$0")/.."
. ./scripts/packages.sh
ensure_packages clang-format
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
fi
changed=0
for file in $(git ls-files '*.cpp' '*.hpp'); do
  if [ "$check" -eq 1 ]; then
    if ! clang-format "$file" | cmp -s - "$file"; then
      echo "$file"
      changed=$((changed + 1))
    fi
  else
    clang-format -i "$file"
  fi
done
if [ "$check" -eq 1 ] && [ "$changed" -gt 0 ]; then
  echo "$changed files are not formatted"
  exit 1
fi
