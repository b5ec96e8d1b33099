#!/usr/bin/env bash
# How tests/win32/wine_run.sh reports the end of a Windows program, with a stand-in for Wine (no
# Wine needed): a program that crashed fails even when its exit status says 0, any other status is
# passed on as it is, and the program's output and error output go where they went.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in: `wine PROGRAM STATUS [crash]` writes a line to each stream, and with "crash" the
# line Wine writes for an exception nothing handled, and exits with STATUS.
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
echo "output of $1"
if [ "${3:-}" = crash ]; then
  echo "wine: Unhandled page fault on write access to 00000000 at address 6D7C1200" \
    "(thread 0024), starting debugger..." >&2
fi
echo "message of $1" >&2
exit "$2"
STANDIN
chmod +x "$work/wine"

# expect WHAT STATUS OUT-TEXT ERR-TEXT: the last run's exit status, standard output (whole) and
# standard error (holding the text, unless it is empty).
expect() {
  local what=$1 status=$2 out=$3 err=$4
  if [ "$got" != "$status" ] || [ "$(cat "$work/out")" != "$out" ] ||
    { [ -n "$err" ] && ! grep -qF -- "$err" "$work/err"; }; then
    echo "FAIL: $what: status $got (expected $status); output:"
    cat "$work/out"
    echo "error output:"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}
run() {
  got=0
  WINE="$work/wine" bash "$here/wine_run.sh" --prefix "$work/prefix" "$@" \
    >"$work/out" 2>"$work/err" || got=$?
}

run prog.exe 0
expect "a clean run passes, its streams apart" 0 "output of prog.exe" "message of prog.exe"
run prog.exe 0 crash
expect "a crash that exits with status 0 fails" 70 "output of prog.exe" "taken as a failure"
run prog.exe 3 crash
expect "a crash keeps its own failing status" 3 "output of prog.exe" "wine: Unhandled"
run prog.exe 5
expect "a failing run keeps its status" 5 "output of prog.exe" "message of prog.exe"
run --log "$work/log" prog.exe 0 crash
expect "a crash fails when the output goes to a log too" 70 \
  "$(printf 'output of prog.exe\nwine: Unhandled page fault on write access to 00000000 at address 6D7C1200 (thread 0024), starting debugger...\nmessage of prog.exe')" \
  "taken as a failure"
if ! grep -q '^wine: Unhandled' "$work/log"; then
  echo "FAIL: the log lacks the program's error output"
  failures=$((failures + 1))
fi
run --log "$work/log" prog.exe 0
expect "a clean run passes though the log holds an earlier crash" 0 \
  "$(printf 'output of prog.exe\nmessage of prog.exe')" ""

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
