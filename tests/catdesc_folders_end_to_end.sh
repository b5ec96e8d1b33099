#!/usr/bin/env bash
# catdesc on a folder of files and two catalogues (the example and a generated one): every
# format gives each file exactly what a run for that name alone on the catalogue holding it gives,
# and says which catalogue; --write merges into DESCRIPT.ION and FILES.BBS without losing a byte
# it need not change.
# Usage: catdesc_folders_end_to_end.sh CATDESC CATGEN EXAMPLE-CATALOGUE
set -uo pipefail
catdesc=$1 catgen=$2 example=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 checks=0
expect() {  # expect DESCRIPTION CONDITION...
  local what=$1; shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAIL: $what"; echo "--- stdout"; cat "$work/out" 2>/dev/null; echo "--- stderr"; cat "$work/err" 2>/dev/null
  fi
}
run() { "$catdesc" "$@" < /dev/null > "$work/out" 2> "$work/err"; status=$?; }
said() { grep -qxF -- "$1" "$work/err"; }
same() { cmp -s "$1" "$2"; }

# --- two catalogues and a folder ------------------------------------------------------------------
lib=$work/library.cat gen=$work/more.cat
cp "$example" "$lib"
# The generated catalogue also describes TIDEWAY.ARJ (the example, given first, must win) and
# ONLYGEN.ZIP, which nothing else mentions.
"$catgen" --seed 5 --size 30K --plant TIDEWAY.ARJ --plant ONLYGEN.ZIP --names "$work/gen-names" -o "$gen"
folder=$work/files
mkdir -p "$folder/sub"
from_lib=(STARCHRT.ZIP tideway.arj QUILTPAT.LZH)
# Five of its entries that a run of their own finds (some of its names only start guesses).
from_gen=()
while read -r name _ && [ ${#from_gen[@]} -lt 5 ]; do
  if "$catdesc" --guess=skip "$gen" "$name" > /dev/null; then from_gen+=("$name"); fi
done < "$work/gen-names"
from_gen+=(ONLYGEN.ZIP)
neither=(NOSUCH.ZIP "two words.zip" MORSEKEY.ZIP)  # MORSEKEY.ZIP: only a guess, skipped
for name in "${from_lib[@]}" "${from_gen[@]}" "${neither[@]}"; do : > "$folder/$name"; done
: > "$folder/sub/INSIDE.ZIP"
all_found=("${from_lib[@]}" "${from_gen[@]}")
holder() {  # the catalogue a found name should come from
  case " ${from_lib[*]} " in *" $1 "*) echo "$lib" ;; *) echo "$gen" ;; esac
}
# What `catdesc NAME` on the holding catalogue gives, as JSON.
for name in "${all_found[@]}"; do
  "$catdesc" --json --guess=skip "$(holder "$name")" "$name" > "$work/ref-$name.json"
done
ref() { jq -r "$2" "$work/ref-$1.json"; }

# --- JSON -----------------------------------------------------------------------------------------
run --json --guess=skip --dir "$folder" "$lib" "$gen"
expect "json: some not described" test $status -eq 1
expect "json: a record for each file, in name order, sub-folder and no description file" \
  test "$(jq -r .name "$work/out" | tr '\n' /)" = "$(cd "$folder" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort | tr '\n' /)"
for name in "${all_found[@]}"; do
  got=$(jq -c --arg n "$name" 'select(.name == $n) | [.status, .catalog, .title, .keywords, .abstract, .layout, .offset]' "$work/out")
  want=$(jq -c --arg c "$(holder "$name")" '[.status, $c, .title, .keywords, .abstract, .layout, .offset]' "$work/ref-$name.json")
  expect "json: $name as on its own, and from which catalogue" test "$got" = "$want"
done
for name in "${neither[@]}"; do
  expect "json: $name not found" test "$(jq -r --arg n "$name" 'select(.name == $n) | .status + " " + (.catalog | tostring)' "$work/out")" = "not-found null"
done
expect "json: notes say which catalogue" \
  test "$(jq -c 'select(.name == "MORSEKEY.ZIP") | .passed_over[0].catalog' "$work/out")" = "\"$lib\""

# --- text -----------------------------------------------------------------------------------------
run --guess=skip --dir "$folder" "$lib" "$gen"
record() { awk -v n="name: $1" '$0 == n {on=1} on {print} on && $0 == "" {exit}' "$work/out"; }
for name in "${all_found[@]}"; do
  "$catdesc" --guess=skip "$(holder "$name")" "$name" | grep -E '^(status|title|keywords|abstract):' > "$work/want"
  record "$name" | grep -E '^(status|title|keywords|abstract):' > "$work/got"
  expect "text: $name as on its own" same "$work/got" "$work/want"
  expect "text: $name says its catalogue" bash -c "$(declare -f record); work='$work'; record '$name' | grep -qxF 'catalog: $(holder "$name")'"
done

# --- CSV ------------------------------------------------------------------------------------------
run --format=csv --guess=skip --dir "$folder" "$lib" "$gen"
expect "csv: CR-LF line ends only" test "$(grep -c $'\r$' "$work/out")" -eq "$(wc -l < "$work/out")"
python3 - "$work" "${all_found[@]}" > "$work/csv-check" <<'PY'
import csv, json, sys
work, names = sys.argv[1], sys.argv[2:]
rows = list(csv.DictReader(open(work + "/out", newline="", encoding="utf-8")))
by = {r["name"]: r for r in rows}
print("header", list(rows[0].keys()) == ["name", "status", "catalog", "layout", "offset", "title", "keywords", "abstract"])
for n in names:
    ref = json.load(open(f"{work}/ref-{n}.json"))
    r = by[n]
    ok = all(r[k] == ref[k] for k in ("status", "title", "keywords", "abstract", "layout")) and r["offset"] == str(ref["offset"])
    print(n, ok, r["catalog"])
print("not found", by["two words.zip"]["status"] == "not-found" and by["two words.zip"]["catalog"] == "")
PY
expect "csv: header" grep -qx "header True" "$work/csv-check"
for name in "${all_found[@]}"; do
  expect "csv: $name as on its own, and its catalogue" grep -qxF "$name True $(holder "$name")" "$work/csv-check"
done
expect "csv: not found row" grep -qx "not found True" "$work/csv-check"

# --- DESCRIPT.ION and FILES.BBS -------------------------------------------------------------------
trimmed() { sed -e 's/^ *//' -e 's/ *$//'; }
run --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "descript: status" test $status -eq 1
expect "descript: CR-LF" test "$(grep -c $'\r$' "$work/out")" -eq "$(wc -l < "$work/out")"
expect "descript: one line a found file, none for the others" test "$(wc -l < "$work/out")" -eq "${#all_found[@]}"
expect "descript: the others counted" said "catdesc: 3 names not described, left out"
for name in "${all_found[@]}"; do
  expect "descript: $name, its title" grep -qxF "$name $(ref "$name" .title | trimmed)"$'\r' "$work/out"
done
run --format=filesbbs --guess=skip --dir "$folder" "$lib" "$gen"
expect "filesbbs: no line wider than 79" test "$(tr -d '\r' < "$work/out" | awk '{ if (length($0) > m) m = length($0) } END { print m }')" -le 79
for name in "${all_found[@]}"; do
  # The file's lines: its own and the continuation lines under it, blanks squeezed.
  got=$(tr -d '\r' < "$work/out" | awk -v n="$name" '$1 == n {on=1; print; next} on && /^ / {print; next} {on=0}' | tr -s ' \n' '  ' | trimmed)
  want=$(printf '%s %s %s' "$name" "$(ref "$name" .title)" "$(ref "$name" .abstract)" | tr -s ' ' | trimmed)
  expect "filesbbs: $name, its title and abstract" test "$got" = "$want"
done
expect "filesbbs: a title on the name's line" \
  grep -qxF "STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers"$'\r' "$work/out"

# --- order of the catalogues, --catalog, --recursive ----------------------------------------------
run --json --guess=skip --dir "$folder" "$gen" "$lib"
expect "the first catalogue given wins" test "$(jq -r 'select(.name == "tideway.arj") | .catalog' "$work/out")" = "$gen"
run --guess=skip --catalog "$lib" --catalog "$gen" ONLYGEN.ZIP STARCHRT.ZIP
expect "--catalog: names from both" test "$(grep '^catalog: ' "$work/out" | tr '\n' /)" = "catalog: $gen/catalog: $lib/"
run --json --guess=skip --recursive --dir "$folder" "$lib" "$gen"
expect "--recursive: files below, by their path" grep -q '"name":"sub/INSIDE.ZIP"' "$work/out"
# A tree 101 folders deep: the files of the 100th folder are listed, those of the 101st left out
# and said to be.
deep=$work/deep
path=$deep
for level in $(seq 1 101); do path=$path/d; mkdir -p "$path"; : > "$path/L$level.ZIP"; done
run --json --guess=skip --recursive --dir "$deep" "$lib"
expect "--recursive, deep: exit status 2" test $status -eq 2
expect "--recursive, deep: the 100th folder listed" grep -q '"name":"\(d/\)\{100\}L100.ZIP"' "$work/out"
expect "--recursive, deep: nothing of the 101st" bash -c "! grep -q L101 '$work/out'"
expect "--recursive, deep: said" said "catdesc: folder '$deep$(printf '/d%.0s' $(seq 1 101))' lies more than 100 folders deep, its files left out"
rm -rf "$deep"

# --- --write --------------------------------------------------------------------------------------
printf '; kept by hand\r\nSTARCHRT.ZIP My own words on it\r\nGONE.ZIP A file no longer here\r\n' > "$folder/DESCRIPT.ION"
cp "$folder/DESCRIPT.ION" "$work/hand"
run --write --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "write: status as without it" test $status -eq 1
expect "write: nothing on standard output" test ! -s "$work/out"
expect "write: the hand-written lines first, as they were" same <(head -c "$(stat -c %s "$work/hand")" "$folder/DESCRIPT.ION") "$work/hand"
expect "write: the description kept" grep -qxF $'STARCHRT.ZIP My own words on it\r' "$folder/DESCRIPT.ION"
expect "write: new ones added" grep -qxF "QUILTPAT.LZH Quilt Pattern Designer 2.1"$'\r' "$folder/DESCRIPT.ION"
expect "write: one line a file" test "$(wc -l < "$folder/DESCRIPT.ION")" -eq $((3 + ${#all_found[@]} - 1))
expect "write: no file left beside it" test ! -e "$folder/DESCRIPT.ION.catdesc-new"
cp "$folder/DESCRIPT.ION" "$work/first"
run --write --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "write: the second run changes nothing" same "$folder/DESCRIPT.ION" "$work/first"
run --write --replace --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "write --replace: replaced" grep -qxF "STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers"$'\r' "$folder/DESCRIPT.ION"
expect "write --replace: gone file and comment kept" grep -qc $'^GONE.ZIP A file no longer here\r$\|^; kept by hand\r$' "$folder/DESCRIPT.ION"
run --write --replace --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
cp "$folder/DESCRIPT.ION" "$work/replaced"
run --write --replace --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "write --replace: twice is once" same "$folder/DESCRIPT.ION" "$work/replaced"

# FILES.BBS with LF line ends stays LF; a leftover from a killed run is neither a name nor a
# problem.
printf 'STARCHRT.ZIP Mine\n             and more of mine\nGONE.ZIP gone\n' > "$folder/files.bbs"
printf 'half written' > "$folder/FILES.BBS.catdesc-new"
run --write --format=filesbbs --guess=skip --dir "$folder" "$lib" "$gen"
expect "filesbbs write: status" test $status -eq 1
expect "filesbbs write: the existing name kept, whatever its case" test ! -e "$folder/FILES.BBS"
expect "filesbbs write: LF kept" test "$(grep -c $'\r' "$folder/files.bbs")" -eq 0
expect "filesbbs write: own description with its continuation kept" \
  same <(head -3 "$folder/files.bbs") <(printf 'STARCHRT.ZIP Mine\n             and more of mine\nGONE.ZIP gone\n')
expect "filesbbs write: added" grep -q '^ONLYGEN.ZIP ' "$folder/files.bbs"
expect "filesbbs write: leftover not described" bash -c "! grep -q catdesc-new '$folder/files.bbs'"
cp "$folder/files.bbs" "$work/bbs"
run --write --format=filesbbs --guess=skip --dir "$folder" "$lib" "$gen"
expect "filesbbs write: second run changes nothing" same "$folder/files.bbs" "$work/bbs"

# --recursive --write: each folder its own file.
run --write --recursive --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "recursive write: nothing for a folder with nothing described" test ! -e "$folder/sub/DESCRIPT.ION"
: > "$folder/sub/ONLYGEN.ZIP"
run --write --recursive --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "recursive write: the folder below gets its own" grep -q '^ONLYGEN.ZIP ' "$folder/sub/DESCRIPT.ION"
expect "recursive write: its names are its own" bash -c "! grep -q '^sub' '$folder/DESCRIPT.ION'"

# A description file that cannot be parsed is left alone.
printf 'A.ZIP fine\r\n"broken.zip no closing quote\r\n' > "$folder/sub/DESCRIPT.ION"
cp "$folder/sub/DESCRIPT.ION" "$work/broken"
cp "$folder/DESCRIPT.ION" "$work/top"
run --write --recursive --format=descript --guess=skip --dir "$folder" "$lib" "$gen"
expect "unparsable: exit 2" test $status -eq 2
expect "unparsable: message" said "catdesc: cannot merge into '$folder/sub/DESCRIPT.ION', left as it is: line 2: a name in double quotes has no closing quote"
expect "unparsable: untouched" same "$folder/sub/DESCRIPT.ION" "$work/broken"
expect "unparsable: nothing else written either" same "$folder/DESCRIPT.ION" "$work/top"

# --- failures -------------------------------------------------------------------------------------
run --dir "$work/none" "$lib"
expect "missing folder: exit 2" test $status -eq 2
expect "missing folder: message" said "catdesc: cannot read folder '$work/none': No such file or directory"
run --dir "$folder" "$lib" "$work/none.cat"
expect "missing second catalogue: exit 2" test $status -eq 2
expect "missing second catalogue: message" said "catdesc: cannot open catalogue '$work/none.cat': No such file or directory"
mkdir "$work/empty"
run --dir "$work/empty" "$lib"
expect "empty folder: nothing to describe, all described" test $status -eq 0

# --- progress with two catalogues, on a terminal only ---------------------------------------------
"$catgen" --seed 9 --size 3M -o "$work/big.cat"
if script -qec true /dev/null > /dev/null 2>&1; then
  script -qec "'$catdesc' --guess=skip --catalog '$lib' --catalog '$work/big.cat' NOSUCH.ZIP < /dev/null" /dev/null > "$work/tty" 2>&1
  expect "progress: catalogue i of n and bytes of all" grep -qa "catdesc: \[#*  *\] .*% catalogue 2 of 2, .* of 3.0 MiB" "$work/tty"
fi

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
