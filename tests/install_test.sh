#!/bin/sh
# Installs the build into a temporary prefix and checks what a user gets
# there: the two programs, identical to the built ones and answering a piped
# pass exactly like them (console, error stream, file, exit status, byte for
# byte), both manual pages in English and in Russian, which render without
# a warning and which man chooses by the locale, and the notices; then that
# scripts/uninstall.sh takes each of two installs away whole.
# Usage: install_test.sh CMAKE BUILD_DIR
set -eu
cmake="$1"
build="$2"
export LC_ALL=C

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# Runs PROGRAM with the standard input from INPUT in a fresh working
# directory, and keeps in RESULT what it left: out, err, status and the
# program's file, if it wrote one.
run() {
  rm -rf "$work/cwd"
  mkdir "$work/cwd" "$3"
  status=0
  (cd "$work/cwd" && exec timeout 60 "$1" <"$2" >"$3/out" 2>"$3/err") || status=$?
  echo "$status" >"$3/status"
  for file in dotra_out.txt dotra_in.txt; do
    if [ -f "$work/cwd/$file" ]; then cp "$work/cwd/$file" "$3/$file"; fi
  done
  # The code addresses in a call-stack listing move from run to run with the
  # address-space layout; everything else must match.
  sed -E 's/[0-9a-f]{16}/<address>/g' "$3/err" >"$3/err.listing"
  rm "$3/err"
}

# A short pass of each program; a piped run ends at the end of its input.
printf '1\nSOS\n' >"$work/dotra_out.input"
printf 'e\n...|---|...\n' >"$work/dotra_in.input"

for program in dotra_out dotra_in; do
  installed="$prefix/bin/$program"
  if [ ! -x "$installed" ]; then
    fail "$installed is not installed"
    continue
  fi
  cmp -s "$build/bin/$program" "$installed" ||
    fail "$installed differs from $build/bin/$program"

  run "$build/bin/$program" "$work/$program.input" "$work/$program.built"
  run "$installed" "$work/$program.input" "$work/$program.installed"
  diff -r "$work/$program.built" "$work/$program.installed" >"$work/diff" ||
    { cat "$work/diff" >&2; fail "installed $program answers unlike the built one"; }
done

# The notices: the licence as Debian's copyright file and the changelog.
for notice in copyright changelog.gz; do
  [ -s "$prefix/share/doc/dotra/$notice" ] || fail "no $prefix/share/doc/dotra/$notice"
done
grep -qx 'Copyright: 2026 the dotra developers' "$prefix/share/doc/dotra/copyright" ||
  fail "the copyright file names no copyright holders"

# Both programs end their piped pass with the end-of-input report.
printf 'iolib: severe (24): end-of-file during read, unit -4, file CONIN$\r\n' >"$work/report"
for program in dotra_out dotra_in; do
  result="$work/$program.installed"
  [ -d "$result" ] || continue
  [ "$(cat "$result/status")" = 24 ] ||
    fail "$program: exit status $(cat "$result/status"), not 24"
  grep -a '^iolib: ' "$result/err.listing" | cmp -s - "$work/report" ||
    fail "$program: the report is not the end-of-input report alone"
done

# Manual pages: present in English and in Russian, rendered by man in a
# UTF-8 locale (the Russian dialogue is quoted in both) with every warning
# on and none given; each shows its own first heading.
if ! command -v man >/dev/null 2>&1; then
  fail "man is not installed (man-db and groff-base are test packages)"
else
  for language in en ru; do
    if [ "$language" = en ]; then
      section="$prefix/share/man/man1"
      heading="NAME"
    else
      section="$prefix/share/man/ru/man1"
      heading="ИМЯ"
    fi
    for program in dotra_out dotra_in; do
      page=""
      for candidate in "$section/$program.1.gz" "$section/$program.1"; do
        if [ -f "$candidate" ]; then page="$candidate"; fi
      done
      if [ -z "$page" ]; then
        fail "no manual page $program(1) in $section"
        continue
      fi
      LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings" ||
        fail "man -l $page failed"
      if [ -s "$work/warnings" ]; then
        cat "$work/warnings" >&2
        fail "man -l $page gives warnings"
      fi
      grep -q "^$heading\$" "$work/page" || fail "$page renders no $heading section"
    done
  done

  # man takes the Russian page in a Russian locale and the English one in
  # every other. The locale is built for the test (a plain system has none
  # but C, C.UTF-8 and POSIX); an en_US locale is not there, which man
  # reports and then treats as C.
  mkdir -p "$work/locale"
  if command -v localedef >/dev/null 2>&1 &&
    localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >/dev/null 2>&1; then
    for setting in ru_RU.UTF-8:ru/man1 C.UTF-8:man1 C:man1 en_US.UTF-8:man1 :man1; do
      lang="${setting%%:*}"
      expected="$prefix/share/man/${setting#*:}"
      for program in dotra_out dotra_in; do
        found="$(env -u LANGUAGE -u LC_ALL LOCPATH="$work/locale" LANG="$lang" \
          MANPATH="$prefix/share/man" man -w "$program" 2>/dev/null)" || true
        [ "$found" = "$expected/$program.1.gz" ] || [ "$found" = "$expected/$program.1" ] ||
          fail "LANG=$lang: man $program finds '$found', not the page in $expected"
      done
    done
  else
    fail "localedef cannot build ru_RU.UTF-8 (the locales package is a test package)"
  fi
fi

# Two installs to different prefixes, the second into one that holds a page
# of another program: each uninstall takes its own install away, the
# folders it leaves empty included, and leaves everything else.
uninstall="$(dirname "$0")/../scripts/uninstall.sh"
second="$work/second"
mkdir -p "$second/share/man/man1"
echo other >"$second/share/man/man1/other.1"
"$cmake" --install "$build" --prefix "$second" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install --prefix $second"; }
CMAKE="$cmake" sh "$uninstall" "$build" "$prefix" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "uninstall.sh $prefix"; }
[ -d "$prefix" ] && [ -z "$(ls -A "$prefix")" ] ||
  fail "uninstall.sh leaves in $prefix: $(find "$prefix" -mindepth 1 | tr '\n' ' ')"
[ -x "$second/bin/dotra_out" ] || fail "uninstalling $prefix took away the install in $second"
CMAKE="$cmake" sh "$uninstall" "$build" "$second" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "uninstall.sh $second"; }
left="$(cd "$second" && find . | sort | tr '\n' ' ')"
[ "$left" = ". ./share ./share/man ./share/man/man1 ./share/man/man1/other.1 " ] ||
  fail "uninstall.sh leaves in $second: $left"

[ "$failures" -eq 0 ]
