#!/bin/sh
# Whole-process benchmark of the Encoder's heaviest pass: a first read that
# assigns nothing, so 32767 NUL characters are echoed and keyed at dot time 0.
# Prints the wall time and the number of write calls, beside the number of
# record ends the pass implies.
#   bench/encoder_first_pass.sh [build/bin/dotra_out]
set -eu
program="$(realpath "${1:-build/bin/dotra_out}")"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"

start=$(date +%s%N)
printf '0\n/\n' | "$program" >/dev/null 2>&1 || true
end=$(date +%s%N)
echo "wall time: $(( (end - start) / 1000000 )) ms"

if command -v strace >/dev/null; then
  printf '0\n/\n' | strace -f -e trace=write -o "$dir/trace" "$program" >/dev/null 2>&1 || true
  console=$(grep -c '^[0-9]* *write(1,' "$dir/trace" || true)
  file=$(grep -c '^[0-9]* *write(3,' "$dir/trace" || true)
  errors=$(grep -c '^[0-9]* *write(2,' "$dir/trace" || true)
  # Record ends: console 4 (credit, blank line, dot-time prompt, text prompt)
  # + 32767 progress marks + 1 blank + 2 totals + 2 file message + 1 blank
  # + 1 next prompt; file 415 echo records (79 characters each) + 32767
  # marks + 2 closing records.
  echo "write calls: console $console (record ends 32778), file $file (record ends 33184), report lines $errors"
fi
