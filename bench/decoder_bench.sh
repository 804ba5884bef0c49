#!/usr/bin/env bash
# Whole-process benchmark of the Decoder: decodes piped code lines with the
# built program and reports the time per input character and the write calls
# per line against the record ends that the dialogue implies.
#
#   bench/decoder_bench.sh [path/to/dotra_in]
#
# Two inputs: (a) 20,000 lines of typical words, (b) 500 lines of 2048
# characters. Each run ends at the end of its input with failure 24. Time is
# the best of three runs with standard output and error on /dev/null; the
# write calls are counted in a fourth run under strace, which makes the
# whole benchmark take a few minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. ./scripts/packages.sh
# shellcheck disable=SC2086
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES
program="${1:-}"
if [ -z "$program" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j "$(build_jobs)" --target dotra_in >/dev/null
  program="$root/build/bin/dotra_in"
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Writes the input to $work/$1.in and the figures of its code lines (lines,
# characters, implied record ends of the passes) to $work/$1.figures.
# $2 lines; $3 the length of each line, 0 for lines of one to three words.
generate() {
  awk -v lines="$2" -v width="$3" -v input="$work/$1.in" -v figures="$work/$1.figures" '
    BEGIN {
      srand(1)
      n = split(".- -... -.-. -.. . ..-. --. .... .. .--- -.- .-.. -- -. --- .--. --.- .-. ... - ..- ...- .-- -..- -.-- --..", code, " ")
      for (i = 1; i <= n; ++i) letter[substr("ABCDEFGHIJKLMNOPQRSTUVWXYZ", i, 1)] = code[i]
      w = split("THE AND MORSE CODE RADIO SIGNAL HELLO WORLD STATION CALL SOS QRZ NAME WEATHER GOOD MORNING EVENING SEVENTY THREE OVER", word, " ")
      print "e" > input
      for (l = 1; l <= lines; ++l) {
        line = ""
        count = width > 0 ? 1000 : 1 + int(rand() * 3)
        for (k = 1; k <= count && (width == 0 || length(line) < width); ++k) {
          if (k > 1) line = line "|-...-|"
          text = word[1 + int(rand() * w)]
          for (j = 1; j <= length(text); ++j) line = line (j > 1 ? "|" : "") letter[substr(text, j, 1)]
        }
        if (width > 0) line = substr(line, 1, width)
        print line > input
        characters += length(line)
        # Codes: one per run between bars; a final bar adds none.
        codes = gsub(/\|/, "|", line) + (substr(line, length(line), 1) == "|" ? 0 : 1)
        echo = length(line) == 0 ? 1 : int((length(line) + 78) / 79)
        # Prompt (unit 0 and 37), echo, two writes per code, saved message
        # (two records), two empty records each to unit 0 and 37.
        ends += 2 + echo + 2 * codes + 2 + 4
      }
      print lines, characters, ends > figures
    }'
}

# Runs the Decoder on $work/$1.in in $work; prints the seconds of wall time.
timed_run() {
  local start end status=0
  start=$(date +%s%N)
  (cd "$work" && "$program" <"$work/$1.in" >/dev/null 2>&1) || status=$?
  end=$(date +%s%N)
  [ "$status" -eq 24 ] || { echo "unexpected exit status $status" >&2; exit 1; }
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# The number of write calls of a run on $work/$1.in.
write_calls() {
  (cd "$work" && strace -f -qq -e trace=write -e signal=none -o "$work/$1.trace" \
    "$program" <"$work/$1.in" >/dev/null 2>&1) || true
  grep -c 'write(' "$work/$1.trace"
}

printf 'e\n' >"$work/none.in"
baseline=$(write_calls none)

generate words 20000 0
generate long 500 2048

printf '%-10s %7s %10s %9s %12s %14s %14s\n' run lines characters seconds "ns/char" "writes/line" "ends/line"
for run in words long; do
  read -r lines characters ends <"$work/$run.figures"
  best=""
  for _ in 1 2 3; do
    t=$(timed_run "$run")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  writes=$(( $(write_calls "$run") - baseline ))
  awk -v run="$run" -v lines="$lines" -v chars="$characters" -v t="$best" \
      -v writes="$writes" -v ends="$ends" 'BEGIN {
    printf "%-10s %7d %10d %9.3f %12.1f %14.2f %14.2f\n", run, lines, chars, t,
           t * 1e9 / chars, writes / lines, ends / lines
  }'
done
