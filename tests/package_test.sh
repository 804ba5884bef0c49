#!/bin/sh
# Builds the Debian packages of the build and checks them from the outside:
# dotra with its files (both programs, stripped and hardened, both manual
# pages in English and in Russian, the copyright file and the changelog)
# and its control fields (a package for every library the programs load,
# with dpkg-shlibdeps and without it); dotra-dbgsym with the programs' debug
# files where Debian's debug packages keep them; lintian's verdict, where
# lintian is installed; that dpkg installs and removes both cleanly in a
# scratch root; and that a failure's call-stack listing of the installed,
# stripped programs names routines, lines and sources exactly as the built
# programs do when the debug files are there, by build ID or by debug link,
# says Unknown when they are not, and asks no server on the network.
# Usage: package_test.sh CPACK BUILD_DIR
set -eu
cpack="$1"
build="$(cd "$2" && pwd)"
export LC_ALL=C

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# package FOLDER [CPACK OPTIONS]: builds the packages into FOLDER.
package() {
  folder="$1"
  shift
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$folder" "$@" >"$folder.log" 2>&1 ||
    { cat "$folder.log" >&2; echo "FAIL: cpack -G DEB $*" >&2; exit 1; }
  for name in dotra dotra-dbgsym; do
    set -- "$folder/${name}_"*.deb
    if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
      echo "FAIL: cpack made no single $name package: $*" >&2
      exit 1
    fi
  done
}
package "$work/package"
deb="$(echo "$work/package/dotra_"*.deb)"
dbgsym="$(echo "$work/package/dotra-dbgsym_"*.deb)"
set -- "$work/package"/*.deb
[ "$#" -eq 2 ] || fail "cpack made more than the two packages: $*"

# Files of dotra: the programs executable, the pages and notices readable,
# all owned by root.
dpkg-deb -c "$deb" >"$work/contents"
for entry in \
  '-rwxr-xr-x root/root .* \./usr/bin/dotra_out$' \
  '-rwxr-xr-x root/root .* \./usr/bin/dotra_in$' \
  '-rw-r--r-- root/root .* \./usr/share/man/man1/dotra_out\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/man1/dotra_in\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/ru/man1/dotra_out\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/man/ru/man1/dotra_in\.1(\.gz)?$' \
  '-rw-r--r-- root/root .* \./usr/share/doc/dotra/copyright$' \
  '-rw-r--r-- root/root .* \./usr/share/doc/dotra/changelog\.gz$'; do
  grep -Eq -- "^$entry" "$work/contents" || fail "no entry like $entry"
done
if grep -v -E ' \./usr/(|bin/|bin/dotra_(out|in)|share/|share/man/|share/man/(ru/)?|share/man/(ru/)?man1/|share/man/(ru/)?man1/dotra_(out|in)\.1(\.gz)?|share/doc/|share/doc/dotra/|share/doc/dotra/(copyright|changelog\.gz))$' \
    "$work/contents" >"$work/unexpected"; then
  cat "$work/unexpected" >&2
  fail "unexpected files in the package"
fi
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -x "$dbgsym" "$work/debug-tree"

# Control fields.
fields() { dpkg-deb -f "$1" "$2"; }
[ "$(fields "$deb" Package)" = dotra ] || fail "Package is '$(fields "$deb" Package)'"
version="$(fields "$deb" Version)"
architecture="$(fields "$deb" Architecture)"
maintainer="$(fields "$deb" Maintainer)"
[ "$architecture" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$architecture'"
[ -n "$version" ] || fail "no Version"
[ -n "$maintainer" ] || fail "no Maintainer"
[ -n "$(fields "$deb" Description)" ] || fail "no Description"

# Depends names the package of every library that the programs load, with
# dpkg-shlibdeps and, in a second package built without it, from the
# programs alone. The library's package is found here from the file the
# loader takes (usr-merged systems know it under /lib or /usr/lib).
owner() {
  for path in "$1" "/usr$1" "${1#/usr}"; do
    if found="$(dpkg-query -S "$path" 2>/dev/null)"; then
      echo "$found" | sed -n '1s/[:,].*//p'
      return
    fi
  done
}
package "$work/plain" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF
for package_file in "$deb" "$work/plain/dotra_"*.deb; do
  fields "$package_file" Depends | tr ',' '\n' | sed 's/^ *//' >"$work/depends"
  for program in dotra_out dotra_in; do
    for library in $(readelf -d "$build/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
      # "libdw.so.1 => /lib/.../libdw.so.1 (0x...)", or the loader's own
      # "/lib64/ld-linux-x86-64.so.2 (0x...)".
      path="$(ldd "$build/bin/$program" | awk -v library="$library" \
        '$1 == library && $2 == "=>" { print $3 } $1 ~ "/" library "$" { print $1 }')"
      name="$(if [ -n "$path" ]; then owner "$path"; fi)"
      if [ -z "$name" ]; then
        fail "no package holds $library ('$path')"
      elif ! sed 's/ (>= [^)]*)$//' "$work/depends" | grep -qxF "$name"; then
        fail "$(basename "$(dirname "$package_file")"): Depends '$(fields "$package_file" Depends)' lacks $name, for $library"
      fi
    done
  done
done

# The programs: stripped of their symbols, debug information and .comment,
# with their build ID and a debug link to the debug file named by it; that
# file is in dotra-dbgsym, readable, with the build ID of its program and
# the debug information.
sections() { readelf -SW "$1" 2>/dev/null | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
: >"$work/debug-files"
for program in dotra_out dotra_in; do
  packaged="$work/tree/usr/bin/$program"
  id="$(build_id "$packaged")"
  [ -n "$id" ] || { fail "$program has no build ID"; continue; }
  [ "$id" = "$(build_id "$build/bin/$program")" ] || fail "$program is not the built one"
  sections "$packaged" >"$work/sections"
  for section in .symtab .debug_info .debug_line .comment; do
    ! grep -qx -- "$section" "$work/sections" || fail "the packaged $program keeps $section"
  done
  rest="${id#??}"
  debug_file="usr/lib/debug/.build-id/${id%"$rest"}/$rest.debug"
  echo "./$debug_file" >>"$work/debug-files"
  readelf -p .gnu_debuglink "$packaged" 2>/dev/null | grep -q "\] *$rest\.debug$" ||
    fail "$program has no debug link to $rest.debug"
  [ "$(build_id "$work/debug-tree/$debug_file")" = "$id" ] ||
    fail "$program: no debug file of its build ID at /$debug_file"
  sections "$work/debug-tree/$debug_file" | grep -qx .debug_info ||
    fail "$program: /$debug_file has no debug information"
  # The one built program keeps everything: cmake --install installs it so.
  sections "$build/bin/$program" | grep -qx .debug_info ||
    fail "the built $program has no debug information"
done

# dotra-dbgsym: the debug files, the documentation link to dotra's, nothing
# else; tied to this very version of dotra.
dpkg-deb -c "$dbgsym" >"$work/debug-contents"
for entry in $(cat "$work/debug-files"); do
  grep -Eq -- "^-rw-r--r-- root/root .* $entry$" "$work/debug-contents" ||
    fail "dotra-dbgsym has no entry like -rw-r--r-- root/root $entry"
done
grep -Eq -- '^lrwxrwxrwx root/root .* \./usr/share/doc/dotra-dbgsym -> dotra$' "$work/debug-contents" ||
  fail "dotra-dbgsym does not link its documentation to dotra's"
if grep -v -E ' \./(|usr/|usr/lib/|usr/lib/debug/|usr/lib/debug/\.build-id/|usr/lib/debug/\.build-id/[0-9a-f]{2}/|usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug|usr/share/|usr/share/doc/|usr/share/doc/dotra-dbgsym -> dotra)$' \
    "$work/debug-contents" >"$work/unexpected"; then
  cat "$work/unexpected" >&2
  fail "unexpected files in dotra-dbgsym"
fi
for field in "Package:dotra-dbgsym" "Version:$version" "Architecture:$architecture" \
  "Maintainer:$maintainer" "Depends:dotra (= $version)" "Section:debug" \
  "Auto-Built-Package:debug-symbols"; do
  value="$(fields "$dbgsym" "${field%%:*}")"
  [ "$value" = "${field#*:}" ] || fail "dotra-dbgsym: ${field%%:*} is '$value', not '${field#*:}'"
done
for id in $(build_id "$work/tree/usr/bin/dotra_out") $(build_id "$work/tree/usr/bin/dotra_in"); do
  fields "$dbgsym" Build-Ids | tr ' ' '\n' | grep -qx "$id" || fail "Build-Ids lacks $id"
done

# Hardened as a Debian package build: position-independent, relocations
# read-only (relro) and bound at start-up (bindnow), the stack protector and
# fortified library calls.
for program in dotra_out dotra_in; do
  packaged="$work/tree/usr/bin/$program"
  readelf -h "$packaged" | grep -Eq '^ *Type: *DYN ' || fail "$program is not position-independent"
  readelf -d "$packaged" | grep -Eq '\(FLAGS_1\) *Flags:.* PIE' || fail "$program is not a PIE"
  readelf -d "$packaged" | grep -Eq '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) *Flags:.* NOW' ||
    fail "$program is not bound now"
  readelf -lW "$packaged" | grep -q '^ *GNU_RELRO ' || fail "$program has no relro segment"
  readelf --dyn-syms -W "$packaged" >"$work/symbols"
  grep -q ' __stack_chk_fail@' "$work/symbols" || fail "$program has no stack protector"
  grep -Eq ' __[a-z]+_chk@' "$work/symbols" || fail "$program has no fortified calls"
done

# The notices: the licence as a machine-readable copyright file, and the
# changelog, whose first entry is this version, signed by the maintainer.
copyright="$work/tree/usr/share/doc/dotra/copyright"
printf '%s\n' \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  'Upstream-Name: dotra' \
  '' \
  'Files: *' \
  'Copyright: 2026 the dotra developers' \
  'License: Expat' >"$work/copyright.head"
head -n 6 "$copyright" | cmp -s - "$work/copyright.head" ||
  { diff "$work/copyright.head" "$copyright" >&2 || true; fail "the copyright file's fields"; }
# The licence's text, each line indented, an empty one as " ".
source="$(dirname "$0")/../LICENSE"
sed -n '/^Permission is hereby granted/,$p' "$source" | sed 's/^$/./; s/^/ /' >"$work/terms"
tail -n +7 "$copyright" | cmp -s - "$work/terms" ||
  fail "the copyright file does not carry the licence's text"
gzip -dc "$work/tree/usr/share/doc/dotra/changelog.gz" >"$work/changelog" ||
  fail "changelog.gz is not compressed with gzip"
[ "$(head -n 1 "$work/changelog")" = "dotra ($version) unstable; urgency=medium" ] ||
  fail "the changelog starts with '$(head -n 1 "$work/changelog")'"
grep -m 1 '^ -- ' "$work/changelog" | grep -Eq "^ -- $maintainer  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} 00:00:00 \+0000$" ||
  fail "the first changelog entry is not signed by $maintainer"
if command -v dpkg-parsechangelog >/dev/null 2>&1; then
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "dpkg-parsechangelog reads no version $version"
fi

# lintian finds no error and no warning but for the default maintainer
# address (a build sets its own: -DCPACK_PACKAGE_CONTACT), and neither
# hardening nor stripping to add.
if command -v lintian >/dev/null 2>&1; then
  # lintian leaves files of its own in its temporary folder: this one goes.
  TMPDIR="$work" lintian --info "$deb" "$dbgsym" >"$work/lintian" 2>"$work/lintian.err" || true
  grep -a -E '^(E|W): |^I: [^ ]+ (hardening-|binary-has-unneeded-section|unstripped)' "$work/lintian" |
    grep -v -E '^E: dotra(-dbgsym)?: bogus-mail-host(-in-debian-changelog)? .*dotra@localhost' \
      >"$work/lintian.found" || true
  if [ -s "$work/lintian.found" ]; then
    cat "$work/lintian.found" >&2
    fail "lintian"
  fi
else
  echo "SKIP: lintian is not installed; the packages are not checked with it"
fi

# Install both and remove them in a scratch root with an empty package
# database (the libraries are not there, so dependencies are not enforced);
# nothing may stay.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg="dpkg --root=$root --log=/dev/null"
$dpkg --force-depends -i "$deb" "$dbgsym" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[ -x "$root/usr/bin/dotra_out" ] && [ -x "$root/usr/bin/dotra_in" ] ||
  fail "dpkg -i did not install the programs"
[ "$(cat "$root/usr/share/doc/dotra-dbgsym/copyright" 2>/dev/null)" = "$(cat "$copyright")" ] ||
  fail "dotra-dbgsym's documentation does not lead to dotra's copyright file"

# The listings. A severe failure of each program: a word as the Encoder's
# dot time (59), the end of the Decoder's input at its first question (24).
# The debug files are looked for under /usr/lib/debug: each run sees there,
# through a private mount namespace, either an empty folder or the scratch
# root's, where dotra-dbgsym is installed. Without a mount namespace, that
# case is skipped and the others run on the machine's own /usr/lib/debug.
mkdir "$work/no-debug"
namespace=0
if [ -d /usr/lib/debug ] &&
  unshare --mount --propagation private sh -c 'mount --bind "$0" /usr/lib/debug' "$work/no-debug" \
    >/dev/null 2>&1; then
  namespace=1
else
  echo "SKIP: no private mount namespace here; the debug files by build ID are not looked up"
fi
# listing PROGRAM INPUT STATUS OUT [DEBUG_ROOT]: runs PROGRAM and keeps its
# standard error in OUT with the code addresses, which move from run to run
# with the address-space layout, as <address>.
listing() {
  rm -rf "$work/cwd"
  mkdir "$work/cwd"
  status=0
  if [ "$namespace" -eq 1 ]; then
    (cd "$work/cwd" && printf "$2" | DEBUGINFOD_URLS="$debuginfod" timeout 60 \
      unshare --mount --propagation private \
      sh -c 'mount --bind "$0" /usr/lib/debug && exec "$1"' "${5:-$work/no-debug}" "$1" \
      >/dev/null 2>"$4.raw") || status=$?
  else
    (cd "$work/cwd" && printf "$2" | DEBUGINFOD_URLS="$debuginfod" timeout 60 "$1" \
      >/dev/null 2>"$4.raw") || status=$?
  fi
  [ "$status" -eq "$3" ] || fail "$1: exit status $status, not $3"
  sed -E 's/[0-9a-f]{16}/<address>/g' "$4.raw" >"$4"
}
# A server that would be asked for debug information, were any asked.
debuginfod="http://127.0.0.1:9"
cr="$(printf '\r')"
header='Image                    PC                 Routine                                  Line     Source'
for run in "dotra_out:abc\n:59:iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN\$" \
  "dotra_in::24:iolib: severe (24): end-of-file during read, unit -4, file CONIN\$"; do
  program="${run%%:*}"
  rest="${run#*:}"
  input="${rest%%:*}"
  rest="${rest#*:}"
  status="${rest%%:*}"
  report="${rest#*:}"
  installed="$root/usr/bin/$program"
  id="$(build_id "$installed")"
  debug_file="$root/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
  link="$(echo "$id" | cut -c3-).debug"

  # The built program, with its own debug information, is the reference;
  # its listing names the program's main routine with its line and source,
  # the source by its path in the source tree.
  listing "$build/bin/$program" "$input" "$status" "$work/$program.built"
  # (The Decoder's question stays open on standard error before it.)
  printf '%s\r\n%s\r\n' "$report" "$header" >"$work/$program.start"
  starts() { head -n 2 "$1" | sed '1s/^.*iolib: /iolib: /' | cmp -s - "$work/$program.start"; }
  starts "$work/$program.built" ||
    fail "$program: the listing does not start with its report and header"
  grep -Eq "^$program +<address>   main +[0-9]+ +(encoder|decoder)/main\.cpp$cr\$" \
    "$work/$program.built" || fail "$program: the built program's listing names no main"

  # Without the debug files, every frame of the program is Unknown.
  listing "$installed" "$input" "$status" "$work/$program.stripped"
  starts "$work/$program.stripped" ||
    fail "$program: the stripped program's listing does not start with its report and header"
  frames="$(grep -c "^$program " "$work/$program.stripped" || true)"
  [ "$frames" -ge 3 ] || fail "$program: the stripped program lists $frames of its frames"
  if grep "^$program " "$work/$program.stripped" |
    grep -v -E "^$program +<address>   Unknown {34}Unknown  Unknown$cr\$" >&2; then
    fail "$program: the stripped program's frames above are not Unknown"
  fi

  # With them, laid out as dotra-dbgsym lays them or beside the program as
  # its debug link names them, the listing is the built program's, byte for
  # byte. A debug file of another build is not taken.
  mkdir -p "$work/beside/$program" "$work/dot-debug/$program/.debug" "$work/other/$program"
  cp "$installed" "$work/beside/$program/"
  cp "$debug_file" "$work/beside/$program/$link"
  cp "$installed" "$work/dot-debug/$program/"
  cp "$debug_file" "$work/dot-debug/$program/.debug/$link"
  cp "$installed" "$work/other/$program/"
  for other in "$root"/usr/lib/debug/.build-id/*/*.debug; do
    if [ "$other" != "$debug_file" ]; then cp "$other" "$work/other/$program/$link"; fi
  done
  if [ "$namespace" -eq 1 ]; then
    listing "$installed" "$input" "$status" "$work/$program.by-build-id" "$root/usr/lib/debug"
    cmp -s "$work/$program.built" "$work/$program.by-build-id" ||
      { diff "$work/$program.built" "$work/$program.by-build-id" >&2 || true
        fail "$program: the listing with dotra-dbgsym installed differs from the built program's"; }
  fi
  for layout in beside dot-debug; do
    listing "$work/$layout/$program/$program" "$input" "$status" "$work/$program.$layout"
    cmp -s "$work/$program.built" "$work/$program.$layout" ||
      { diff "$work/$program.built" "$work/$program.$layout" >&2 || true
        fail "$program: the listing with the debug file $layout differs from the built program's"; }
  done
  listing "$work/other/$program/$program" "$input" "$status" "$work/$program.other"
  cmp -s "$work/$program.stripped" "$work/$program.other" ||
    fail "$program: a debug file of another build changes the listing: $(cat "$work/$program.other")"
done

# No run asks a server for debug information, with one named in
# DEBUGINFOD_URLS and none of the debug files there.
if command -v strace >/dev/null 2>&1; then
  (cd "$work/cwd" && printf 'abc\n' | DEBUGINFOD_URLS="$debuginfod" \
    strace -f -qq -e trace=socket,connect -o "$work/strace" "$root/usr/bin/dotra_out" \
    >/dev/null 2>&1) || true
  if grep -E 'socket\(|connect\(' "$work/strace" >&2; then
    fail "the listing opens a network connection"
  fi
else
  fail "strace is not installed (a test package)"
fi

$dpkg -r dotra-dbgsym dotra >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
left="$(find "$root" -path "$root/var" -prune -o ! -path "$root" -print)"
[ -z "$left" ] || fail "dpkg -r left: $left"

[ "$failures" -eq 0 ]
