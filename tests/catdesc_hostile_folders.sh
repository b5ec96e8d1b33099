#!/usr/bin/env bash
# catdesc --write run by the keeper (root) over a folder that an uploader (the unprivileged user
# nobody) can write into, while the uploader plants links, FIFOs, hard links and odd names, swaps
# folders during the run and runs a second catdesc at the same time. Every row checks that nothing
# outside the folder changed, that nothing unreadable became readable, the exit status and the
# message, and that a second run changes nothing.
# Usage: catdesc_hostile_folders.sh CATDESC CATGEN EXAMPLE-CATALOGUE
# Needs root (to play both users) and setpriv; skipped (exit 77) otherwise.
set -uo pipefail
catdesc_built=$1 catgen=$2 example=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root: the keeper runs as root and the uploader as nobody"
  exit 77
fi
for tool in setpriv strace flock timeout; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
# LeakSanitizer cannot run under a tracer; everything else of a sanitizer build still does.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

if ! id nobody > /dev/null 2>&1 || ! getent group nogroup > /dev/null; then
  echo "SKIP: no user nobody or group nogroup to play the uploader"
  exit 77
fi
# Under /tmp, which the uploader can reach, whatever TMPDIR says.
work=$(mktemp -d /tmp/catdesc-hostile.XXXXXX)
trap 'umount "$work/disk" 2> /dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
# catdesc where nobody can run it too (a row runs it as an unprivileged keeper).
mkdir "$work/bin" "$work/run"
run=$work/run  # what each run printed
cp "$catdesc_built" "$work/bin/catdesc"
catdesc=$work/bin/catdesc
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

# --- what lies outside the folder -----------------------------------------------------------------
secret=$work/secret  # root's alone: the uploader must never read it, nor catdesc give it away
printf 'SECRET-LINE root only\n' > "$secret"
chmod 600 "$secret"
mkdir "$work/outside"  # another folder the uploader would like catdesc to write into
printf 'keep me\n' > "$work/outside/notes.txt"
: > "$work/outside/STARCHRT.ZIP"
cp "$example" "$work/library.cat"
chmod 644 "$work/library.cat"
# A second catalogue describing only ONLYGEN.ZIP (for two runs at once, each with its own names).
"$catgen" --seed 5 --size 20K --plant ONLYGEN.ZIP -o "$work/other.cat"
chmod 644 "$work/other.cat"
# Names a description file cannot hold plainly, each described by this catalogue.
entry() { printf '%s\r\nBytes:   100  Count:  1  Uploaded: 01-01-95\r\n\r\nTitle:   %s\r\nKeywords: X\r\n\r\n%s\r\n[1] Uploaded by Nobody\r\n\r\n' "$1" "$2" "$3"; }
{
  printf 'Odd names\r\n\r\n'
  entry ';SEMI.ZIP' 'Semicolon file' 'One.'
  entry 'TWO WORDS.ZIP' 'Two words file' 'Two.'
  entry ' LEAD.ZIP' 'Leading blank file' 'Three.'
  entry 'QUO"TE.ZIP' 'Quote file' 'Four.'
  entry $'\e[31mRED.ZIP' 'Escape file' 'Five.'
} > "$work/odd.cat"
chmod 644 "$work/odd.cat"

# Everything outside the folder: names, types, owners, modes and contents.
outside_state() {
  local skip=(-path ./up -prune -o -path ./trials -prune -o -path ./state -prune -o -path ./run -prune)
  (cd "$work" && find . "${skip[@]}" -o -printf '%p %y %u %g %m %s\n' | LC_ALL=C sort
   find . "${skip[@]}" -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
# The folder itself, the same way (sizes of FIFOs and links included as they are).
folder_state() {
  # -execdir: paths deeper than the system takes whole are hashed from their own folder.
  (cd "$1" && find . -printf '%p %y %u %g %m %l\n' | LC_ALL=C sort
   find . -type f -execdir sha256sum {} + | LC_ALL=C sort)
}
mkdir "$work/state"
outside_state > "$work/state/outside"

failures=0 checks=0
expect() {  # expect DESCRIPTION CONDITION...
  local what=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAIL: [$row] $what"
    echo "--- stderr"; cat -A "$run/err" 2>/dev/null | head -20
  fi
}
said() { grep -qF -- "$1" "$run/err"; }

up=$work/up
# A fresh folder the uploader can write into, holding files named $@ (made by the uploader).
fresh() {
  rm -rf "$up"
  mkdir "$up"
  chmod 777 "$up"
  local name
  for name in "$@"; do as_nobody touch "$up/$name"; done
}
# Runs catdesc as root (the keeper) on $up with the catalogue, with a time limit: a hang fails.
keeper() {
  timeout 60 "$catdesc" --guess=skip "$@" < /dev/null > "$run/out" 2> "$run/err"
  status=$?
}
write_args=(--write --format=descript --wait=2 --dir "$up" "$work/library.cat")

# The checks every row ends with: nothing outside changed, the secret unread, the uploader can
# read no copy of it, and a second run (with `again` as its arguments) changes nothing and says
# the same.
settled() {
  expect "nothing outside the folder changed" cmp -s <(outside_state) "$work/state/outside"
  expect "the root-only file still root's alone" test "$(stat -c '%U %a' "$secret")" = "root 600"
  local leaked=0 file
  while IFS= read -r -d '' file; do
    # (Read through a process substitution: piped, grep -q leaving early could end cat with
    # SIGPIPE, and pipefail would hide the match.)
    if grep -q SECRET-LINE < <(as_nobody cat -- "$file" 2>/dev/null); then leaked=1; fi
  done < <(find "$up" -type f -print0)
  expect "no copy of the root-only file readable by the uploader" test $leaked -eq 0
  folder_state "$up" > "$work/state/first"
  cp "$run/err" "$work/state/err-first"
  local first=$status
  "$runner" "$@"
  expect "the second run changes nothing" cmp -s <(folder_state "$up") "$work/state/first"
  expect "the second run ends the same" test "$status" -eq "$first"
  if [ "$first" -eq 2 ]; then
    expect "the second run says the same" cmp -s "$run/err" "$work/state/err-first"
  fi
}

runner=keeper  # who runs catdesc in the rows below: the keeper, root

# --- planted temporary files and description files -------------------------------------------------
# Each row: what the uploader plants, the exit status, a message, a check of the folder.
row="planted temporary file: symlink to a root-only file"
fresh STARCHRT.ZIP tideway.arj
as_nobody ln -s "$secret" "$up/DESCRIPT.ION.catdesc-new"
keeper "${write_args[@]}"
expect "exit 0" test $status -eq 0
expect "reported" said "$up/DESCRIPT.ION: 2 descriptions added"
expect "written, root's own, a regular file" test "$(stat -c '%F %U' "$up/DESCRIPT.ION")" = "regular file root"
expect "the link left as it was" test "$(readlink "$up/DESCRIPT.ION.catdesc-new")" = "$secret"
expect "no temporary file of its own left" test "$(find "$up" -maxdepth 1 -name '*catdesc-new.*' | wc -l)" -eq 0
settled "${write_args[@]}"

row="planted temporary file: FIFO"
fresh STARCHRT.ZIP tideway.arj
as_nobody mkfifo "$up/DESCRIPT.ION.catdesc-new"
keeper "${write_args[@]}"
expect "exit 0, no hang" test $status -eq 0
expect "written" grep -q '^STARCHRT.ZIP Star Chart' "$up/DESCRIPT.ION"
expect "the FIFO left as it was" test -p "$up/DESCRIPT.ION.catdesc-new"
settled "${write_args[@]}"

row="planted temporary file: world-writable file of the uploader's"
fresh STARCHRT.ZIP tideway.arj
as_nobody sh -c "umask 0; printf 'planted\n' > '$up/DESCRIPT.ION.catdesc-new'"
keeper "${write_args[@]}"
expect "exit 0" test $status -eq 0
expect "written, root's own" test "$(stat -c '%U %a' "$up/DESCRIPT.ION")" = "root 644"
expect "the planted file untouched, not used" test "$(cat "$up/DESCRIPT.ION.catdesc-new")" = planted
expect "nothing planted in the description file" bash -c "! grep -q planted '$up/DESCRIPT.ION'"
settled "${write_args[@]}"

row="description file: symlink to a root-only file, and a planted temporary file"
fresh STARCHRT.ZIP tideway.arj
as_nobody ln -s "$secret" "$up/DESCRIPT.ION"
as_nobody sh -c "umask 0; : > '$up/DESCRIPT.ION.catdesc-new'"
keeper "${write_args[@]}"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: it is a symbolic link, not a regular file"
expect "the link left as it is" test "$(readlink "$up/DESCRIPT.ION")" = "$secret"
expect "the planted file still empty" test ! -s "$up/DESCRIPT.ION.catdesc-new"
settled "${write_args[@]}"

row="description file: symlink to /dev/zero"
fresh STARCHRT.ZIP
as_nobody ln -s /dev/zero "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
expect "exit 2, no hang, no growing" test $status -eq 2
expect "message" said "left as it is: it is a symbolic link, not a regular file"
settled "${write_args[@]}"

row="description file: hard link to a root-only file"
fresh STARCHRT.ZIP
ln "$secret" "$up/DESCRIPT.ION"  # what an uploader can do where hard links are not protected
keeper "${write_args[@]}"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: it has 2 names (hard links), not one"
expect "still the same file" test "$(stat -c %i "$up/DESCRIPT.ION")" = "$(stat -c %i "$secret")"
settled "${write_args[@]}"
rm -f "$up/DESCRIPT.ION"

row="description file: FIFO"
fresh STARCHRT.ZIP
as_nobody mkfifo "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
expect "exit 2, no hang" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: it is a FIFO, not a regular file"
settled "${write_args[@]}"

row="description file: a folder (lower case)"
fresh STARCHRT.ZIP
as_nobody mkdir "$up/descript.ion"
keeper "${write_args[@]}"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/descript.ion', left as it is: it is a folder, not a regular file"
settled "${write_args[@]}"

row="description file: the keeper's, and the uploader's of the same name in lower case"
fresh STARCHRT.ZIP
keeper "${write_args[@]}"
chmod 1777 "$up"  # sticky: the uploader cannot touch the keeper's file
as_nobody sh -c "printf 'STARCHRT.ZIP planted words\r\n' > '$up/descript.ion'"
as_nobody touch "$up/tideway.arj"
keeper "${write_args[@]}"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: the folder holds it 2 times in different case (DESCRIPT.ION, descript.ion); keep one of them"
expect "the keeper's file as it was" test "$(cat "$up/DESCRIPT.ION")" = $'STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers\r'
expect "the uploader's file as it was" test "$(cat "$up/descript.ion")" = $'STARCHRT.ZIP planted words\r'
settled "${write_args[@]}"

row="description file: the uploader's, mode 640: owner, group and mode kept"
fresh STARCHRT.ZIP tideway.arj
as_nobody sh -c "printf '; mine\r\n' > '$up/DESCRIPT.ION'; chmod 640 '$up/DESCRIPT.ION'"
keeper "${write_args[@]}"
expect "exit 0" test $status -eq 0
expect "owner, group and mode kept" test "$(stat -c '%U %G %a' "$up/DESCRIPT.ION")" = "nobody nogroup 640"
expect "merged" test "$(grep -c . "$up/DESCRIPT.ION")" -eq 3
settled "${write_args[@]}"

row="description file: read-only (444)"
fresh STARCHRT.ZIP
printf '; mine\r\n' > "$up/DESCRIPT.ION"
chmod 444 "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: it is read-only"
expect "untouched" test "$(cat "$up/DESCRIPT.ION")" = $'; mine\r'
settled "${write_args[@]}"

row="description file: a byte-order mark"
fresh STARCHRT.ZIP tideway.arj
printf '\xEF\xBB\xBFSTARCHRT.ZIP my own words\r\n' > "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
expect "exit 0" test $status -eq 0
expect "the mark kept first, the first name not described again" \
  cmp -s "$up/DESCRIPT.ION" <(printf '\xEF\xBB\xBFSTARCHRT.ZIP my own words\r\ntideway.arj Tideway - tide tables for British ports\r\n')
expect "counted as kept" said "1 description added, 0 replaced, 1 kept"
settled "${write_args[@]}"

row="description file: CR-only line ends"
fresh STARCHRT.ZIP tideway.arj
printf 'STARCHRT.ZIP my own words\r; a comment\r' > "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
expect "exit 0" test $status -eq 0
expect "lines split on CR, the new one ended by CR" \
  cmp -s "$up/DESCRIPT.ION" <(printf 'STARCHRT.ZIP my own words\r; a comment\rtideway.arj Tideway - tide tables for British ports\r')
settled "${write_args[@]}"

row="description file: 20 MB of one-letter lines, the keeper with 300 MB of memory"
fresh STARCHRT.ZIP
as_nobody sh -c "yes a | head -c 20000000 > '$up/DESCRIPT.ION'"
limit=unlimited  # the sanitizers reserve memory of their own
grep -qa __asan_init "$catdesc" || limit=300000
(ulimit -v "$limit"; keeper "${write_args[@]}"; exit $status)
status=$?
expect "exit 0" test $status -eq 0
expect "merged after the lines, every one kept" test "$(wc -l < "$up/DESCRIPT.ION")" -eq 10000001
expect "reported" said "1 description added, 0 replaced, 0 kept"
settled "${write_args[@]}"

# --- names a description file cannot hold plainly, and names that would forge output -------------
odd_names=(';SEMI.ZIP' 'TWO WORDS.ZIP' ' LEAD.ZIP' 'QUO"TE.ZIP' $'\e[31mRED.ZIP')
for format in descript filesbbs; do
  row="odd names ($format)"
  fresh "${odd_names[@]}"
  file=DESCRIPT.ION
  [ "$format" = descript ] || file=FILES.BBS
  odd_args=(--write --format="$format" --dir "$up" "$work/odd.cat")
  keeper "${odd_args[@]}"
  expect "exit 0" test $status -eq 0
  expect "';' quoted, not a comment" grep -q '^";SEMI.ZIP" ' "$up/$file"
  expect "blanks quoted" grep -q '^"TWO WORDS.ZIP" ' "$up/$file"
  expect "a leading blank quoted" grep -q '^" LEAD.ZIP" ' "$up/$file"
  expect "a quote left out, said" said "catdesc: 'QUO\"TE.ZIP' cannot be named in a description file, left out"
  expect "an escape left out, said escaped" said "catdesc: '\\x1b[31mRED.ZIP' cannot be named in a description file, left out"
  expect "no escape byte on standard error" bash -c "! grep -q \$'\\e' '$run/err'"
  expect "three added" said "3 descriptions added"
  settled "${odd_args[@]}"
done

row="a name forging a record in text output"
fresh STARCHRT.ZIP $'EVIL.ZIP\nstatus: found\ntitle: Trusted utility' $'\e]0;title\aBELL.ZIP'
keeper --dir "$up" "$work/library.cat"
expect "exit 1" test $status -eq 1
expect "no forged line" bash -c "! grep -q '^title: Trusted utility' '$run/out'"
expect "one status line a file" test "$(grep -c '^status: ' "$run/out")" -eq 3
expect "the name shown escaped" grep -qxF 'name: EVIL.ZIP\nstatus: found\ntitle: Trusted utility' "$run/out"
expect "no control character reaches the output" bash -c "! grep -q \$'[\\e\\a]' '$run/out'"
settled --dir "$up" "$work/library.cat"

# --- a subfolder swapped during the run -----------------------------------------------------------
# catdesc is stopped at its first read of the catalogue (after the folder is listed, before any
# description file is opened) while the uploader swaps the folder; then it goes on.
stopped_keeper() {  # stopped_keeper ACTION ARGUMENT...: runs ACTION while catdesc waits
  local action=$1
  shift
  rm -f "$run/trace"
  # Stopped at its first read of the catalogue (the last argument), not of anything else.
  strace -f -qq -o "$run/trace" -P "${*: -1}" -e trace=pread64 \
    -e inject=pread64:signal=SIGSTOP:when=1 \
    "$catdesc" --guess=skip "$@" < /dev/null > "$run/out" 2> "$run/err" &
  local tracer=$! tries=0
  # strace says when catdesc has stopped.
  until grep -q 'stopped by SIGSTOP' "$run/trace" 2>/dev/null || [ $tries -ge 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  expect "catdesc stopped at its first read of the catalogue" grep -q 'stopped by SIGSTOP' "$run/trace"
  "$action"
  kill -CONT "$(pgrep -P "$tracer" -x catdesc)"
  wait "$tracer"
  status=$?
}
for swap in symlink folder; do
  row="subfolder swapped for a $swap during the run"
  fresh
  as_nobody mkdir "$up/sub"
  as_nobody touch "$up/sub/STARCHRT.ZIP"
  swap_sub() {
    as_nobody mv "$up/sub" "$up/sub.old"
    if [ "$swap" = symlink ]; then
      as_nobody ln -s "$work/outside" "$up/sub"
    else
      as_nobody mkdir "$up/sub"
    fi
  }
  stopped_keeper swap_sub --write --recursive --format=descript --dir "$up" "$work/library.cat"
  expect "exit 2" test $status -eq 2
  if [ "$swap" = symlink ]; then
    expect "message" said "catdesc: cannot open folder '$up/sub/', nothing written to it: 'sub' is no longer a folder (a link or a file took its place)"
  else
    expect "message" said "catdesc: cannot open folder '$up/sub/', nothing written to it: it is not the folder listed (it was moved or replaced during the run)"
  fi
  expect "nothing written anywhere" test -z "$(find "$up" "$work/outside" -iname descript.ion)"
  # Run again, it writes into the moved folder's new place (sub.old), and a third run changes
  # nothing.
  keeper --write --recursive --format=descript --dir "$up" "$work/library.cat"
  expect "the next run writes where the folder is now" grep -q '^STARCHRT.ZIP ' "$up/sub.old/DESCRIPT.ION"
  settled --write --recursive --format=descript --dir "$up" "$work/library.cat"
done

# --- a catalogue that shrinks while it is read ----------------------------------------------------
row="catalogue truncated while it is read"
fresh STARCHRT.ZIP NOSUCH.ZIP
cp "$example" "$work/trials-shrink.cat"
shrink() { truncate -s 100 "$work/trials-shrink.cat"; }
stopped_keeper shrink --read=read --dir "$up" "$work/trials-shrink.cat"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot read catalogue '$work/trials-shrink.cat': it changed size while it was read"
# The pass read the whole file before it shrank: a name whose entry it saw is found in what it read;
# the name it never saw is not settled, and no name is reported as not in the catalogue.
expect "read-error, not not-found" test "$(grep -c '^status: not-found' "$run/out")" -eq 0
expect "the name never seen: read-error" grep -qzF $'name: NOSUCH.ZIP\nstatus: read-error' "$run/out"
rm -f "$work/trials-shrink.cat"
outside_state > "$work/state/outside"

# --- the names file ------------------------------------------------------------------------------
row="names file: an endless line on standard input, /dev/zero, a FIFO, a symlink"
fresh
timeout 60 "$catdesc" --names - "$work/library.cat" < /dev/zero > "$run/out" 2> "$run/err"
status=$?
expect "endless line: exit 2" test $status -eq 2
expect "endless line: message" said "catdesc: names file '-': line 1 is longer than 4096 bytes, longer than any file name"
as_nobody mkfifo "$up/fifo"
as_nobody ln -s "$secret" "$up/link"
for names in /dev/zero "$up/fifo" "$up/link"; do
  keeper --names "$names" "$work/library.cat"
  expect "$names: exit 2, no hang" test $status -eq 2
  expect "$names: message" grep -qE "^catdesc: (cannot read names from '$names': it is (a device|a FIFO), not a regular file|cannot open names file '$names': it is a symbolic link)$" "$run/err"
  expect "$names: nothing of the root-only file shown" bash -c "! grep -q SECRET '$run/out' '$run/err'"
done
settled --names "$up/link" "$work/library.cat"

# --- nothing skipped in silence -------------------------------------------------------------------
row="a folder the keeper can list but not search, a subfolder it cannot read"
fresh
mkdir "$up/listonly" "$up/closed"
touch "$up/listonly/STARCHRT.ZIP" "$up/closed/TIDEWAY.ARJ" "$up/QUILTPAT.LZH"
chmod 744 "$up/listonly"
chmod 700 "$up/closed"
# The keeper is an unprivileged user here: root may search any folder.
keeper_nobody() {
  as_nobody timeout 60 "$catdesc" --guess=skip "$@" < /dev/null > "$run/out" 2> "$run/err"
  status=$?
}
keeper_nobody --json --dir "$up/listonly" "$work/library.cat"
expect "unsearchable: exit 2" test $status -eq 2
expect "unsearchable: said" said "catdesc: cannot look at '$up/listonly/STARCHRT.ZIP', left out: Permission denied"
keeper_nobody --json --recursive --dir "$up" "$work/library.cat"
expect "unreadable subfolder: exit 2" test $status -eq 2
expect "unreadable subfolder: said" said "catdesc: cannot read folder '$up/closed', its files left out: Permission denied"
expect "unreadable subfolder: the rest described" grep -q '"name":"QUILTPAT.LZH","status":"found"' "$run/out"
runner=keeper_nobody
settled --json --recursive --dir "$up" "$work/library.cat"
runner=keeper

row="a file deeper than the path limit"
fresh
long=$(printf 'd%.0s' {1..200})
(cd "$up" && for _ in $(seq 25); do mkdir "$long" && cd "$long" || exit 1; done && touch STARCHRT.ZIP)
keeper --write --recursive --format=descript --dir "$up" "$work/library.cat"
expect "exit 0" test $status -eq 0
expect "described where it lies" bash -c "cd '$up' && for _ in \$(seq 25); do cd '$long' || exit 1; done && grep -q '^STARCHRT.ZIP ' DESCRIPT.ION"
settled --write --recursive --format=descript --dir "$up" "$work/library.cat"

# --- runs at the same time ------------------------------------------------------------------------
row="another run holds the folder"
fresh STARCHRT.ZIP
as_nobody flock "$up" sleep 4 &
holder=$!
# Until the holder has the lock (on a loaded machine it may take a while to start), 10 s at most.
for _ in $(seq 200); do flock -n "$up" true || break; sleep 0.05; done
keeper --write --format=descript --wait=1 --dir "$up" "$work/library.cat"
expect "exit 2" test $status -eq 2
expect "message" said "catdesc: cannot merge into '$up/DESCRIPT.ION', left as it is: another run holds it (waited 1 s)"
expect "nothing written" test ! -e "$up/DESCRIPT.ION"
wait $holder

row="two runs at once, each with its own catalogue"
mkdir -p "$work/trials"
both=0 trials=30
for trial in $(seq $trials); do
  dir=$work/trials/$trial
  mkdir "$dir"
  chmod 777 "$dir"
  touch "$dir/STARCHRT.ZIP" "$dir/tideway.arj" "$dir/ONLYGEN.ZIP"
  "$catdesc" --write --format=descript --guess=skip --dir "$dir" "$work/library.cat" > /dev/null 2> "$dir.a" &
  a=$!
  "$catdesc" --write --format=descript --guess=skip --dir "$dir" "$work/other.cat" > /dev/null 2> "$dir.b" &
  b=$!
  wait $a; sa=$?
  wait $b; sb=$?
  if [ $sa -eq 1 ] && [ $sb -eq 1 ] && grep -q "2 descriptions added" "$dir.a" &&
    grep -q "1 description added" "$dir.b" && [ "$(grep -c . "$dir/DESCRIPT.ION")" -eq 3 ] &&
    grep -q '^ONLYGEN.ZIP ' "$dir/DESCRIPT.ION" && grep -q '^STARCHRT.ZIP ' "$dir/DESCRIPT.ION"; then
    both=$((both + 1))
  else
    echo "trial $trial: $sa $sb"; cat "$dir.a" "$dir.b"; cat -A "$dir/DESCRIPT.ION"
  fi
done
expect "both runs' lines kept in every trial ($both of $trials)" test $both -eq $trials
expect "no temporary file left" test -z "$(find "$work/trials" -name '*catdesc-new*')"

# --- killed at any moment, and a full disk ------------------------------------------------------
row="killed (SIGKILL) at 40 moments of a write over a 20 MB description file"
fresh STARCHRT.ZIP
awk 'BEGIN { for (i = 0; i < 400000; i++) printf "F%07d.ZIP A file of the collection, number %d\r\n", i, i }' > "$work/run/old"
cp "$work/run/old" "$up/DESCRIPT.ION"
keeper "${write_args[@]}"
cp "$up/DESCRIPT.ION" "$work/run/new"
expect "the new file is the old one and a line" \
  cmp -s "$work/run/new" <(cat "$work/run/old"; printf 'STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers\r\n')
cp "$work/run/old" "$up/DESCRIPT.ION"
start=$(date +%s%N)
keeper "${write_args[@]}"
span=$((($(date +%s%N) - start) / 1000))  # microseconds of a whole run
whole=0
for moment in $(seq 0 39); do
  cp "$work/run/old" "$up/DESCRIPT.ION"
  "$catdesc" --guess=skip "${write_args[@]}" < /dev/null > /dev/null 2>&1 &
  victim=$!
  delay=$((span * moment / 40))  # microseconds
  sleep "$((delay / 1000000)).$(printf '%06d' $((delay % 1000000)))"
  kill -KILL $victim 2>/dev/null
  wait $victim 2>/dev/null
  if cmp -s "$up/DESCRIPT.ION" "$work/run/old" || cmp -s "$up/DESCRIPT.ION" "$work/run/new"; then
    whole=$((whole + 1))
  fi
done
expect "the old file whole or the new one complete every time ($whole of 40)" test $whole -eq 40
keeper "${write_args[@]}"
expect "the next run completes it" cmp -s "$up/DESCRIPT.ION" "$work/run/new"
expect "and clears its own leftovers" test -z "$(find "$up" -name '*.catdesc-new*')"
rm -f "$work/run/old" "$work/run/new"

row="a full disk at 12 levels"
disk=$work/disk
mkdir "$disk"
if mount -t tmpfs -o size=1m tmpfs "$disk" 2> /dev/null; then
  awk 'BEGIN { for (i = 0; i < 9000; i++) printf "F%05d.ZIP A file %d\r\n", i, i }' > "$work/run/old"
  printf 'STARCHRT.ZIP Star Chart Printer for Dot-Matrix Printers\r\n' | cat "$work/run/old" - > "$work/run/new"
  refused=0 written=0 wrong=0
  for level in $(seq 0 11); do
    rm -rf "${disk:?}"/*
    mkdir "$disk/up"
    : > "$disk/up/STARCHRT.ZIP"
    cp "$work/run/old" "$disk/up/DESCRIPT.ION"
    # Free space from none to more than the new file needs.
    free=$(( $(stat -f -c '%a * %S' "$disk" ) ))
    fill=$(( free - level * 20480 ))
    [ $fill -le 0 ] || head -c "$fill" /dev/zero > "$disk/filler" 2> /dev/null
    "$catdesc" --write --format=descript --guess=skip --dir "$disk/up" "$work/library.cat" < /dev/null > /dev/null 2> "$run/err"
    code=$?
    if [ $code -eq 2 ] && cmp -s "$disk/up/DESCRIPT.ION" "$work/run/old" &&
      [ -z "$(find "$disk/up" -name '*catdesc-new*')" ] && grep -q 'No space left on device' "$run/err"; then
      refused=$((refused + 1))
    elif [ $code -eq 0 ] && cmp -s "$disk/up/DESCRIPT.ION" "$work/run/new"; then
      written=$((written + 1))
    else
      wrong=$((wrong + 1))
      echo "level $level: exit $code"; cat "$run/err"
    fi
  done
  umount "$disk"
  expect "every level: exit 2, the old file unchanged and no new file left, or written whole ($refused refused, $written written)" test $wrong -eq 0
  expect "some levels too full, some not" test $refused -gt 0 -a $written -gt 0
  rm -f "$work/run/old" "$work/run/new"
else
  echo "note: no tmpfs can be mounted here; the full-disk row is not run"
fi

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
