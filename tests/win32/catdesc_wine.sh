#!/usr/bin/env bash
# catdesc.exe under Wine, with Windows paths: a folder, two catalogues, each format, --write
# merging into DESCRIPT.ION and FILES.BBS, and a folder below with --recursive.
# Usage: catdesc_wine.sh WINE_RUN PREFIX CATDESC_EXE EXAMPLE-CATALOGUE [WINE_RUN-OPTION...]
# (--wine32 --log FILE for the 32-bit build.)
set -uo pipefail
wine_run=$1 prefix=$2 catdesc=$3 example=$4
shift 4
wine_options=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 checks=0
expect() {  # expect DESCRIPTION CONDITION...
  local what=$1; shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAIL: $what"; echo "--- stdout"; cat -A "$work/out"; echo "--- stderr"; cat "$work/err"
  fi
}
# The Windows path of a file here: Wine's Z: drive is the Unix root.
win() { printf 'Z:%s' "${1//\//\\}"; }
has() { grep -qxF -- "$1" "$work/out"; }
said() { grep -qF -- "$1" "$work/err"; }

# Every run goes into one batch file that Wine's command interpreter runs in one session (a
# first start of Wine, above all of its 32-bit half, takes long); `load N` then makes run N's
# output, errors and status the current ones for the checks.
batch=$work/runs.bat runs=0
step() { printf '%s\r\n' "$*" >> "$batch"; }
run() {
  runs=$((runs + 1))
  local line arg
  line="\"$(win "${program:-$catdesc}")\""
  for arg in "$@"; do line+=" \"$arg\""; done
  step "$line > \"$(win "$work/$runs.out")\" 2> \"$(win "$work/$runs.err")\""
  step "echo %ERRORLEVEL% > \"$(win "$work/$runs.status")\""
}
keep() { step "copy /b \"$(win "$1")\" \"$(win "$2")\" > nul"; }  # keep FILE COPY, between runs
load() {
  cp "$work/$1.out" "$work/out"; cp "$work/$1.err" "$work/err"
  status=$(tr -dc 0-9 < "$work/$1.status")
}
step "@echo off"

cp "$example" "$work/library.cat"
# A second catalogue: one file of its own, and TIDEWAY.ARJ, which the first catalogue wins.
printf 'ONLYHERE.ZIP\r\nBytes: 1 Count: 1\r\nTitle: Only in the second catalogue\r\nKeywords: SECOND\r\nIts abstract.\r\n[1]\r\n--------------------\r\nTIDEWAY.ARJ\r\nBytes: 1 Count: 1\r\nTitle: Not this one\r\nKeywords: X\r\n[1]\r\n--------------------\r\n' > "$work/second.cat"
mkdir -p "$work/files/sub"
for name in STARCHRT.ZIP TIDEWAY.ARJ QUILTPAT.LZH ONLYHERE.ZIP NOSUCH.ZIP; do : > "$work/files/$name"; done
: > "$work/files/sub/ONLYHERE.ZIP"
folder=$(win "$work/files") lib=$(win "$work/library.cat") second=$(win "$work/second.cat")

printf 'STARCHRT.ZIP my own words\r\nGONE.ZIP gone\r\n' > "$work/files/DESCRIPT.ION"

run --json --guess=skip --dir "$folder" "$lib" "$second"                         # 1
run --guess=skip --dir "$folder" "$lib" "$second"                                # 2
run --format=csv --guess=skip --dir "$folder" "$lib" "$second"                   # 3
run --format=descript --guess=skip --dir "$folder" "$lib" "$second"              # 4
run --format=filesbbs --guess=skip --dir "$folder" "$lib" "$second"              # 5
run --write --format=descript --guess=skip --dir "$folder" "$lib" "$second"      # 6
keep "$work/files/DESCRIPT.ION" "$work/first"
run --write --format=descript --guess=skip --dir "$folder" "$lib" "$second"      # 7
run --write --recursive --format=filesbbs --guess=skip --dir "$folder" "$lib" "$second"  # 8
run --json --recursive --guess=skip --dir "$folder" "$lib" "$second"             # 9
run --dir "$(win "$work/none")" "$lib"                                           # 10
# A read-only description file is left alone.
mkdir "$work/ro"
: > "$work/ro/STARCHRT.ZIP"
printf 'GONE.ZIP gone\r\n' > "$work/ro/DESCRIPT.ION"
chmod 444 "$work/ro/DESCRIPT.ION"
run --write --format=descript --guess=skip --dir "$(win "$work/ro")" "$lib"     # 11
# A folder where the lock would go: access denied, but no other run holds it; said at once, not
# waited on for the 30 seconds given.
mkdir -p "$work/locked/DESCRIPT.ION.catdesc-new.lock"
: > "$work/locked/STARCHRT.ZIP"
run --write --wait=30 --format=descript --guess=skip --dir "$(win "$work/locked")" "$lib"  # 12
# What an uploader names so that a name reads as a path: fullwidth full stops and reverse solidus,
# which the code page writes as "..\\", and a Unix name holding backslashes. Nothing outside the
# folder may change.
mkdir -p "$work/pub/up"
printf 'STARCHRT.ZIP the keeper'"'"'s own words\r\n' > "$work/pub/DESCRIPT.ION"
cp "$work/pub/DESCRIPT.ION" "$work/pub-before"
: > "$work/pub/up/TIDEWAY.ARJ"
: > "$work/pub/up/．．＼STARCHRT.ZIP"
: > "$work/pub/up/..\\STARCHRT.ZIP"
run --write --replace --format=descript --guess=skip --dir "$(win "$work/pub/up")" "$lib"  # 13
# The description file twice, in two cases: the keeper's and one planted beside it.
mkdir "$work/cases"
: > "$work/cases/STARCHRT.ZIP"
printf 'GONE.ZIP the keeper\r\n' > "$work/cases/descript.ion"
printf 'EVIL.ZIP planted\r\n' > "$work/cases/DESCRIPT.ION"
run --write --format=descript --guess=skip --dir "$(win "$work/cases")" "$lib"  # 14
# The lock's name planted as a link to a file elsewhere (Wine shows it as that file): held, not
# removed.
mkdir "$work/linked"
: > "$work/linked/STARCHRT.ZIP"
printf 'victim\n' > "$work/victim"
ln -s ../victim "$work/linked/DESCRIPT.ION.catdesc-new.lock"
run --write --format=descript --guess=skip --dir "$(win "$work/linked")" "$lib"  # 15
# Folders that Windows paths would take for another: a device's name, a trailing full stop.
mkdir -p "$work/tree/CON" "$work/tree/dot." "$work/tree/sub"
: > "$work/tree/STARCHRT.ZIP"
: > "$work/tree/CON/TIDEWAY.ARJ"
: > "$work/tree/dot./TIDEWAY.ARJ"
: > "$work/tree/sub/QUILTPAT.LZH"
run --write --recursive --format=descript --guess=skip --dir "$(win "$work/tree")" "$lib"  # 16
# The same program as Windows 95, 98 and Me run it (Wine answers it as they do when told to):
# their ANSI listing, their lock, their checks by name.
program=$work/catdesc98.exe
cp "$catdesc" "$program"
step "reg add \"HKCU\\Software\\Wine\\AppDefaults\\catdesc98.exe\" /v Version /d win98 /f > nul"
mkdir -p "$work/nine/up"
printf 'GONE.ZIP gone\r\n' > "$work/nine/up/DESCRIPT.ION"
printf 'STARCHRT.ZIP the keeper'"'"'s own words\r\n' > "$work/nine/DESCRIPT.ION"
cp "$work/nine/DESCRIPT.ION" "$work/nine-before"
: > "$work/nine/up/TIDEWAY.ARJ"
: > "$work/nine/up/．．＼STARCHRT.ZIP"
run --write --format=descript --guess=skip --dir "$(win "$work/nine/up")" "$lib"  # 17
keep "$work/nine/up/DESCRIPT.ION" "$work/nine-first"
run --write --format=descript --guess=skip --dir "$(win "$work/nine/up")" "$lib"  # 18
unset program
bash "$wine_run" --prefix "$prefix" "${wine_options[@]}" cmd /c "$(win "$batch")" < /dev/null

load 1
expect "json: exit 1 (NOSUCH.ZIP)" test "$status" = 1
expect "json: names in order" test "$(jq -r .name "$work/out" | tr '\n' ,)" = "NOSUCH.ZIP,ONLYHERE.ZIP,QUILTPAT.LZH,STARCHRT.ZIP,TIDEWAY.ARJ,"
expect "json: the first catalogue wins" test "$(jq -r 'select(.name == "TIDEWAY.ARJ") | .catalog + "|" + .title' "$work/out")" = "$lib|   Tideway - tide tables for British ports"
expect "json: the second catalogue's own" test "$(jq -r 'select(.name == "ONLYHERE.ZIP") | .catalog + "|" + .title + "|" + .keywords + "|" + .abstract' "$work/out")" = "$second| Only in the second catalogue| SECOND|Its abstract."

load 2
expect "text: title" has "title:    Star Chart Printer for Dot-Matrix Printers"
expect "text: catalogue" has "catalog: $second"

load 3
expect "csv: header, CR-LF" has $'name,status,catalog,layout,offset,title,keywords,abstract\r'
expect "csv: a row" grep -qF "QUILTPAT.LZH,found,$lib,headed,900,Quilt Pattern Designer 2.1,," "$work/out"

load 4
expect "descript: lines, CR-LF, no CR doubled" test "$(cat -A "$work/out" | tr '\n' '|')" = 'ONLYHERE.ZIP Only in the second catalogue^M$|QUILTPAT.LZH Quilt Pattern Designer 2.1^M$|STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers^M$|TIDEWAY.ARJ Tideway - tide tables for British ports^M$|'
expect "descript: the name left out, counted" said "catdesc: 1 name not described, left out"

load 5
expect "filesbbs: title on the name's line" has $'ONLYHERE.ZIP Only in the second catalogue\r'
expect "filesbbs: abstract below" has $'             Its abstract.\r'

load 6
expect "write: exit 1" test "$status" = 1
expect "write: kept and added" test "$(tr -d '\r' < "$work/first" | tr '\n' '|')" = 'STARCHRT.ZIP my own words|GONE.ZIP gone|ONLYHERE.ZIP Only in the second catalogue|QUILTPAT.LZH Quilt Pattern Designer 2.1|TIDEWAY.ARJ Tideway - tide tables for British ports|'
load 7
expect "write: second run changes nothing" cmp -s "$work/files/DESCRIPT.ION" "$work/first"
expect "write: nothing left beside it" test ! -e "$work/files/DESCRIPT.ION.catdesc-new"
expect "write: no new file or lock left anywhere" test -z "$(find "$work/files" -iname '*catdesc-new*')"

load 8
expect "recursive write: the folder below has its own FILES.BBS" grep -qa '^ONLYHERE.ZIP Only in the second catalogue' "$work/files/sub/FILES.BBS"
load 9
expect "recursive: Windows path below the folder" grep -qF '"name":"sub\\ONLYHERE.ZIP"' "$work/out"

load 10
expect "missing folder: exit 2" test "$status" = 2
expect "missing folder: message" said "catdesc: cannot read folder '$(win "$work/none")': "

load 11
expect "read-only: exit 2" test "$status" = 2
expect "read-only: message" said "catdesc: cannot merge into '$(win "$work/ro")\DESCRIPT.ION', left as it is: it is read-only"
expect "read-only: untouched" test "$(cat "$work/ro/DESCRIPT.ION")" = $'GONE.ZIP gone\r'
expect "read-only: nothing left beside it" test "$(ls "$work/ro" | wc -l)" -eq 2

load 12
expect "lock name taken by a folder: exit 2" test "$status" = 2
expect "lock name taken by a folder: not blamed on another run" bash -c "! grep -q 'another run' '$work/err'"
expect "lock name taken by a folder: no description file" test ! -e "$work/locked/DESCRIPT.ION"

load 13
expect "names that read as paths: exit 2" test "$status" = 2
expect "names that read as paths: nothing outside written" cmp -s "$work/pub/DESCRIPT.ION" "$work/pub-before"
expect "names that read as paths: said" said "left out: its name cannot be written in the system's code page"
expect "names that read as paths: said of the backslash" said "left out: its name holds a character that Windows does not allow in names"
expect "names that read as paths: the folder's own file" test "$(cat "$work/pub/up/DESCRIPT.ION")" = $'TIDEWAY.ARJ Tideway - tide tables for British ports\r'

load 14
expect "two cases: exit 2" test "$status" = 2
expect "two cases: said" said "the folder holds it 2 times in different case (DESCRIPT.ION, descript.ion); keep one of them"
expect "two cases: both untouched" test "$(cat "$work/cases/descript.ion" "$work/cases/DESCRIPT.ION")" = $'GONE.ZIP the keeper\r\nEVIL.ZIP planted\r'

load 15
expect "lock planted as a link: written" test "$(cat "$work/linked/DESCRIPT.ION")" = $'STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers\r'
expect "lock planted as a link: what it leads to is kept" test "$(cat "$work/victim")" = victim

load 16
expect "folders Windows takes for others: exit 2" test "$status" = 2
expect "folders Windows takes for others: said" said "$(win "$work/tree")\CON', left out: Windows cannot open a folder so named"
expect "folders Windows takes for others: the others written" test -s "$work/tree/DESCRIPT.ION" -a -s "$work/tree/sub/DESCRIPT.ION"
expect "folders Windows takes for others: nothing in them" test ! -e "$work/tree/CON/DESCRIPT.ION" -a ! -e "$work/tree/dot./DESCRIPT.ION"

load 17
expect "as Windows 9x: exit 2 (a name left out)" test "$status" = 2
expect "as Windows 9x: merged" test "$(cat "$work/nine-first")" = $'GONE.ZIP gone\r\nTIDEWAY.ARJ Tideway - tide tables for British ports\r'
expect "as Windows 9x: nothing outside written" cmp -s "$work/nine/DESCRIPT.ION" "$work/nine-before"
load 18
expect "as Windows 9x: a second run changes nothing" cmp -s "$work/nine/up/DESCRIPT.ION" "$work/nine-first"
expect "as Windows 9x: no new file or lock left" test -z "$(find "$work/nine" -iname '*catdesc-new*')"

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
