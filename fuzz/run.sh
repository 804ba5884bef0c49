#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a bounded time, all at
# once, each on its own core:
#   fuzz/run.sh BUILD_DIR SECONDS
# Each target starts from its saved corpus and regression inputs; what it
# adds goes to BUILD_DIR/corpus/<target>, so the saved corpus stays small.
# An input that breaks a target is kept in BUILD_DIR/artifacts/; copy it to
# fuzz/regressions/<target>/ once the fault is fixed.
set -eu
cd "$(dirname "$0")/.."
build="$1"
seconds="$2"

pids=""
for binary in "$build"/fuzz/*_fuzz; do
  target="$(basename "$binary" _fuzz)"
  mkdir -p "$build/corpus/$target" "$build/artifacts"
  seeds="fuzz/corpus/$target"
  [ -d "fuzz/regressions/$target" ] && seeds="$seeds fuzz/regressions/$target"
  # shellcheck disable=SC2086
  "$binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" $seeds >"$build/$target.log" 2>&1 &
  pids="$pids $!:$target"
done

failed=0
for entry in $pids; do
  pid="${entry%%:*}"
  target="${entry#*:}"
  if wait "$pid"; then
    # The last status line (coverage) and the totals.
    summary="$(grep -E '^#[0-9]+.*(DONE|cov:)' "$build/$target.log" | tail -n 1)"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$target.log")"
    echo "fuzz $target: $runs runs, $rate per second; ${summary#* }"
  else
    failed=1
    echo "fuzz $target FAILED; its log, $build/$target.log, ends:"
    tail -n 40 "$build/$target.log"
    ls "$build/artifacts/$target-"* 2>/dev/null || true
  fi
done
exit "$failed"
