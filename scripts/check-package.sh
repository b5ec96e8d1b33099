#!/usr/bin/env bash
# Checks catdesc's Debian package for real: installs it into this machine with dpkg, runs the
# installed program from PATH (--version, --help, a describe run that writes a DESCRIPT.ION from
# the two example catalogues), renders its manual page, then removes the package and checks that
# nothing of it is left. Needs root; the machine must not hold another catdesc package.
# Usage: scripts/check-package.sh DEB EXPECTED-VERSION
set -euo pipefail
deb=$1 version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL: installing the package needs root (run the test command as root)"
  exit 1
fi
if dpkg-query -W -f='${Status}' catdesc 2>/dev/null | grep -q 'ok installed'; then
  echo "FAIL: a catdesc package is installed on this machine already; the check would replace it"
  exit 1
fi

# What the package says of itself: its name and version, and dependencies worked out by the build.
[ "$(dpkg-deb -f "$deb" Package)" = catdesc ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *libc6* ]] || fail "the dependencies were not worked out from the program: '$depends'"

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 0 ] || dpkg -r catdesc >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
installed=1
mapfile -t files < <(dpkg -L catdesc | while read -r f; do [ -d "$f" ] || echo "$f"; done)
printf 'installed: %s\n' "${files[@]}"

[ "$(command -v catdesc)" = /usr/bin/catdesc ] || fail "catdesc on PATH is '$(command -v catdesc)'"
[ "$(catdesc --version)" = "catdesc $version" ] || fail "catdesc --version says '$(catdesc --version)'"
# Taken whole before it is searched: --help is more than one pipe write, and grep -q leaving at the
# first match would end catdesc with SIGPIPE, which pipefail counts as a failure.
help=$(catdesc --help) || fail "catdesc --help exited $?"
grep -q -- '--write' <<<"$help" || fail "catdesc --help does not list the options"

# The manual page: found by man, rendered by groff without a warning, with its sections.
page=$(MANWIDTH=80 MAN_KEEP_FORMATTING=0 man catdesc 2>"$work/man.err" | col -b) ||
  fail "man catdesc"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man catdesc printed warnings"; }
for heading in NAME SYNOPSIS DESCRIPTION EXAMPLES 'SEE ALSO'; do
  grep -q "^$heading" <<<"$page" || fail "the manual page has no $heading"
done
grep -q -- '--names FILE' <<<"$page" || fail "the manual page does not give --help's options"
man_file=$(man -w catdesc)
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_file" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || { echo "$warnings"; fail "groff warns about the manual page"; }

# One describe run with the installed program and the installed example catalogues.
examples=/usr/share/doc/catdesc/examples
mkdir "$work/files"
touch "$work/files/STARCHRT.ZIP" "$work/files/KITEPLAN.ZIP" "$work/files/NOSUCH.ZIP"
status=0
(cd "$work" && catdesc --write --format=descript --dir files "$examples/library.cat" \
  "$examples/uploads.new") >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" -eq 1 ] || fail "the describe run exited $status, not 1 (one name not described)"
expected=$(printf 'KITEPLAN.ZIP Kite Plans - twelve kites to build from dowel and ripstop\r\nSTARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers\r\n')
[ "$(cat "$work/files/DESCRIPT.ION")" = "$expected" ] ||
  { cat -A "$work/files/DESCRIPT.ION"; fail "DESCRIPT.ION is not as expected"; }

# Removed, nothing of it is left.
dpkg -r catdesc >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
installed=0
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "left behind after dpkg -r: $f"
done
! dpkg-query -W -f='${Status}' catdesc 2>/dev/null | grep -q 'ok installed' ||
  fail "dpkg still lists catdesc as installed"
[ ! -e /usr/share/doc/catdesc ] || fail "left behind after dpkg -r: /usr/share/doc/catdesc"

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failure(s)"
  exit 1
fi
echo "package check: $(basename "$deb") installs, works from PATH, renders its manual page and removes cleanly"
