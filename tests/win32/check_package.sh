#!/usr/bin/env bash
# Checks the release package: exactly the DLL and catdesc.exe (stripped) as built, README.TXT and
# the example catalogue; the DLL passes the DLL checks; README.TXT is plain 8-bit text with CR-LF
# line ends that names the version and quotes every message the module can show, word for word.
# usage: check_package.sh CMAKE ZIP DLL CATDESC EXAMPLE-CATALOGUE MESSAGES-HEADER VERSION OBJDUMP
#        ALLOWED
set -euo pipefail
cmake=$1 zip=$2 dll=$3 catdesc=$4 example=$5 messages=$6 version=$7 objdump=$8 allowed=$9
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$zip" ] || { echo "FAIL: no package at $zip"; exit 1; }
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$cmake" -E tar xf "$zip")
contents=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$contents" = "README.TXT catassist.dll catdesc.exe library.cat " ] ||
  fail "the package holds: $contents"

cmp -s "$work/catassist.dll" "$dll" || fail "catassist.dll differs from the DLL as built"
# catdesc.exe goes in stripped of its debugging information (stripping stamps the file anew, so
# it is its code that must be the one built).
code() { "$objdump" -s -j .text "$1" | tail -n +4; }
[ "$(code "$work/catdesc.exe")" = "$(code "$catdesc")" ] ||
  fail "catdesc.exe's code differs from catdesc.exe as built"
# The section list is taken whole: grep -q leaving early would end objdump with SIGPIPE, and
# pipefail would then hide a match.
! grep -q '\.debug_' <<<"$("$objdump" -h "$work/catdesc.exe")" || fail "catdesc.exe is not stripped"
grep -q "file format pei-i386" <<<"$("$objdump" -f "$work/catdesc.exe")" || fail "catdesc.exe is not i686"
cmp -s "$work/library.cat" "$example" || fail "library.cat differs from the example catalogue"
bash "$here/check_dll.sh" "$objdump" "$work/catassist.dll" i686 "$allowed" >/dev/null ||
  fail "the packaged DLL fails the DLL checks"

readme=$work/README.TXT
if LC_ALL=C grep -q $'[^\r]$' "$readme" || [ -n "$(tail -c1 "$readme" | tr -d '\n')" ]; then
  fail "README.TXT has a line that does not end in CR-LF"
fi
LC_ALL=C grep -q $'[^\t\r -~]' "$readme" && fail "README.TXT holds characters beyond plain text"
grep -q "$version" "$readme" || fail "README.TXT does not name version $version"

# Every text of a message box (constants named ...Text, ...Caption, ...Format in the messages
# header, the dialog's filter list aside), split where a line breaks (\r) or a value goes in (%s, %ld), must stand in README.TXT;
# runs of white space (README.TXT wraps long texts) compare as one space.
squash() { tr '\r\n\t' '   ' | tr -s ' '; }
text=$(squash <"$readme")
pieces=$(awk '
  /inline constexpr char k[A-Za-z]*(Text|Caption|Format)\[\]/ && !/kFilterText/ { on = 1; value = "" }
  on {
    line = $0
    while (match(line, /"([^"\\]|\\.)*"/)) {
      value = value substr(line, RSTART + 1, RLENGTH - 2)
      line = substr(line, RSTART + RLENGTH)
    }
    if ($0 ~ /;/) { on = 0; gsub(/\\r|%s|%ld/, "\n", value); print value }
  }' "$messages")
checked=0
while IFS= read -r piece; do
  piece=$(squash <<<"$piece" | sed 's/^ //; s/ $//')
  [ -z "$piece" ] && continue
  checked=$((checked + 1))
  grep -qF -- "$piece" <<<"$text" || fail "README.TXT lacks the message text \"$piece\""
done <<<"$pieces"
[ "$checked" -ge 10 ] || fail "found only $checked message texts in $messages"

echo "package: $(basename "$zip"): $contents($(stat -c %s "$zip") bytes); $checked message texts found"
exit $((failures > 0))
