#!/usr/bin/env bash
# Checks what a Windows machine sees of the module before running it: the machine type; exactly
# four exports by name at ordinals 1 to 4 (the host's two entry points, then the window
# framework's two procedures); imports only of the functions in the allowed list (those that
# Windows 95 and NT 4.0 have), GetRegistryString and StripLF from the host's tarvlib.dll among
# them; no thread-local storage; a version resource. For the shipped 32-bit DLL also: a subsystem
# and OS version of 4.0, and a file of at most 64 KiB.
# usage: check_dll.sh OBJDUMP DLL i686|x86_64 ALLOWED-IMPORTS
set -euo pipefail
objdump=$1
dll=$2
arch=$3
allowed_list=$4
dump=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case "$arch" in
  i686) format=pei-i386 machine=014c ;;
  x86_64) format=pei-x86-64 machine=8664 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
grep -q "file format $format" <<<"$dump" || fail "not a $format image"
[ "$(od -An -tx2 -j $(( $(od -An -tu4 -j60 -N4 "$dll") + 4 )) -N2 "$dll" | tr -d ' ')" = "$machine" ] ||
  fail "PE machine is not $machine"

# Exports: ordinal base 1, four entries, each name at its ordinal (objdump counts from 0).
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on' <<<"$dump" |
  sed -E 's/^\s*\[\s*([0-9]+)\]\s+/\1 /' | sort -n)
base=$(sed -nE 's/.*Ordinal Base ([0-9]+).*/\1/p' <<<"$dump")
count=$(sed -nE 's/^\s*Export Address Table\s+([0-9a-f]+)$/\1/p' <<<"$dump" | head -1)
[ "$base" = 1 ] || fail "ordinal base is '$base', not 1"
[ "$((16#${count:-0}))" -eq 4 ] || fail "export address table has $((16#${count:-0})) entries, not 4"
expected=$(printf '0 _SetupAssistant\n1 _StartAssist\n2 InitWndProc\n3 StdDlgProc')
[ "$exports" = "$expected" ] || fail "exports by name differ: $(echo $exports)"

# Imports, as "dll function" with the DLL name in lower case; an import by ordinal shows as
# "dll #ordinal" and is never allowed.
imports=$(awk '
  /DLL Name:/ { dll = tolower($3); next }
  /^\s*$/ || /^ [0-9a-f]+\t/ || /vma:/ { next }
  dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $3; next }
  dll != "" && NF == 2 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print dll, "#" $2 }
' <<<"$(sed -n '/^The Import Tables/,/^The Export Tables\|^There is an export table\|^PE File Base Relocations\|^The Data Directory/p' <<<"$dump")" | sort -u)
allowed=$(grep -v '^\s*#' "$allowed_list" | awk 'NF == 2 { print tolower($1), $2 }' | sort -u)
[ -n "$imports" ] || fail "no imports found in the dump"
while read -r line; do
  [ -z "$line" ] && continue
  grep -qxF "$line" <<<"$allowed" || fail "imports $line, which is not in $(basename "$allowed_list")"
done <<<"$imports"
tarvlib=$(awk '$1 == "tarvlib.dll" { print $2 }' <<<"$imports")
[ "$tarvlib" = "$(printf 'GetRegistryString\nStripLF')" ] ||
  fail "imports from tarvlib.dll: $(echo ${tarvlib:-none})"

# No thread-local storage: a DLL with a TLS directory cannot be loaded with LoadLibrary by the
# systems before Windows Vista.
tls=$(sed -nE 's/^Entry 9 ([0-9a-f]+) ([0-9a-f]+) Thread Storage Directory.*/\1\2/p' <<<"$dump")
[ -n "$tls" ] && [ -z "$(tr -d 0 <<<"$tls")" ] || fail "the DLL has a thread-local storage directory"

if [ "$arch" = i686 ]; then
  for field in MajorSubsystemVersion:4 MinorSubsystemVersion:0 MajorOSystemVersion:4; do
    value=$(awk -v f="${field%%:*}" '$1 == f { print $2 }' <<<"$dump")
    [ "$value" = "${field##*:}" ] || fail "${field%%:*} is '$value', not ${field##*:}"
  done
  size=$(stat -c %s "$dll")
  [ "$size" -le 65536 ] || fail "the DLL is $size bytes, more than 64 KiB"
fi

# The version resource a host or the file's properties show (texts in UTF-16).
resources=$(strings -el "$dll")
grep -qx "Catalogue Assistant" <<<"$resources" || fail "no product name in a version resource"
grep -q "^FileVersion$" <<<"$resources" || fail "no file version in a version resource"

echo "size: $(stat -c %s "$dll") bytes"
echo "DLLs: $(awk '{ print $1 }' <<<"$imports" | sort -u | tr '\n' ' ')"
echo "exports: $(echo $exports)"
exit $((failures > 0))
