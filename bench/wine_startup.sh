#!/usr/bin/env bash
# Start-up of the Windows programs under Wine: the time of a run that ends on
# empty input (failure 24 at the first read), which is start-up, the report
# and the call-stack listing, for which DbgHelp reads the program's debug
# information. The programs run as a user runs them: copied into a fresh Wine
# prefix that has no drive for this machine's file system (so the build
# folder is out of reach), from another folder, with the Wine server kept
# running. Each program runs RUNS times (20 unless given) in each setting:
#   pdb    the .exe with its PDB beside it, as the release zip has them
#   bare   the .exe alone: no debug information is found
#   other  the .exe and whatever lies beside it in OTHER_DIR, the programs of
#          another build (an older one, for instance), when given
# and the median and fastest wall time, the median CPU time (user and system
# of the program's process, not of the Wine server) and the routine that the
# listing names first (Unknown without debug information) are printed.
#   bench/wine_startup.sh [BUILD_WINDOWS_DIR [RUNS [OTHER_DIR]]]
set -euo pipefail
build="$(realpath "${1:-build-windows}")"
runs="${2:-20}"
other="${3:-}"
[ -n "$other" ] && other="$(realpath "$other")"
dir="$(mktemp -d)"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$dir"' EXIT

# The prefix, made with no program's streams open, then without drive Z; the
# server stays, and its helpers start with a first program without streams.
mkdir -p "$WINEPREFIX"
wine wineboot --init </dev/null >/dev/null 2>&1 || true
wineserver -w
rm "$WINEPREFIX/dosdevices/z:"
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

c="$WINEPREFIX/drive_c"
mkdir -p "$c/pdb" "$c/bare" "$c/work"
for program in dotra_out dotra_in; do
  cp "$build/bin/$program.exe" "$build/bin/$program.pdb" "$c/pdb/"
  cp "$build/bin/$program.exe" "$c/bare/"
done
settings="pdb bare"
if [ -n "$other" ]; then
  mkdir -p "$c/other"
  cp "$other"/* "$c/other/"
  settings="$settings other"
fi

median() {
  awk '{ t[NR] = $1 } END { printf "%.3f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }' "$1"
}

cd "$c/work"
TIMEFORMAT='%R %U %S'
for program in dotra_out dotra_in; do
  for setting in $settings; do
    # One run first, not counted: the first start of a program reads more.
    wine "C:\\$setting\\$program.exe" </dev/null >/dev/null 2>&1 || true
    : >"$dir/times"
    for _ in $(seq "$runs"); do
      { time wine "C:\\$setting\\$program.exe" </dev/null >/dev/null 2>"$dir/err" || true; } \
        2>>"$dir/times"
    done
    awk '{ print $1 }' "$dir/times" | sort -n >"$dir/wall"
    awk '{ print $2 + $3 }' "$dir/times" | sort -n >"$dir/cpu"
    first=$(sed -n 3p "$dir/err" | awk '{ r = $3; for (i = 4; i <= NF - 2; ++i) r = r " " $i; print r }')
    echo "$program.exe $setting: wall median $(median "$dir/wall") s, fastest $(head -n 1 "$dir/wall") s;" \
      "CPU median $(median "$dir/cpu") s; $runs runs; first routine listed: $first"
  done
done
