#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the build tree, quietly, and leaves no
# Wine process behind.
#   wine_run.sh --prefix DIR [--wine32] --boot           makes the prefix once (later runs check it)
#   wine_run.sh --prefix DIR [--wine32] [--display] [--log FILE] EXE ARG...
#                                  runs EXE; --display gives it an X server of its own (xvfb-run)
#                                  when there is none; --log also writes its output to FILE
# Without --wine32: 64-bit Wine (WINE may name the loader; default wine64 on PATH, else
# /usr/lib/wine/wine64) in a win64 prefix. With --wine32: 32-bit Wine (/usr/lib/wine/wine) in a
# win32 prefix, where the kernel runs 32-bit programs: on this machine, or, where its kernel does
# not, inside the virtual machine tests/win32/wine32_vm.sh starts for the 32-bit tests. A run that
# cannot start fails and says why. WINE_BOOT_TIMEOUT and WINE_RUN_TIMEOUT set the limits in seconds.
set -euo pipefail

prefix=""
boot=0
display=0
wine32=0
log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --boot) boot=1; shift ;;
    --display) display=1; shift ;;
    --wine32) wine32=1; shift ;;
    --log) log=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$prefix" ] || { echo "wine_run.sh: --prefix is required" >&2; exit 2; }

if [ "$wine32" -eq 1 ]; then
  # shellcheck source=scripts/run32.sh
  . "$(dirname "$0")/../../scripts/run32.sh"
  wine=/usr/lib/wine/wine
  export WINEARCH=win32
  say() { echo "32-bit Wine: $*"; [ -z "$log" ] || echo "32-bit Wine: $*" >>"$log"; }
  [ -z "$log" ] || : >"$log"
  mode=$(run32_mode)
  if [ "$mode" != native ]; then
    say "NOT RUN: ${mode#none: }, and this is not the virtual machine the 32-bit tests run in" \
      "(tests/win32/wine32_vm.sh)"
    exit 1
  fi
  if [ "${CATASSIST_WINE32_IN_VM:-0}" = 1 ]; then
    say "runs natively in a virtual machine with Debian's kernel $(uname -r) (the host's kernel" \
      "does not run 32-bit programs)"
  else
    say "runs natively (this kernel runs 32-bit programs)"
  fi
  if [ ! -x "$wine" ]; then
    say "NOT RUN: no 32-bit Wine at $wine (the package wine32:i386; the test command installs it as root)"
    exit 1
  fi
else
  wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
  export WINEARCH=${WINEARCH:-win64}
fi
boot_limit=${WINE_BOOT_TIMEOUT:-240}
run_limit=${WINE_RUN_TIMEOUT:-540}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "wine_run.sh: no Wine at $wine" >&2; exit 1; }

mkdir -p "$prefix"
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or HTML. Wine's debugger stays: on a
# crash it prints the backtrace and ends the program (the prefix turns its crash dialog off, which
# would wait for a click nobody makes). Without the debugger Wine waits for it all the same, and a
# crashing program held its test until the time limit.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Marks a prefix made, with the crash dialog off; prefixes made before that lack it, and are made
# again (wineboot brings an existing prefix up to date).
ready=.catassist-ready

cleanup() { "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true; }

if [ "$boot" -eq 1 ]; then
  if [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/$ready" ]; then
    echo "wine prefix ready: $WINEPREFIX"
    exit 0
  fi
  trap cleanup EXIT
  # The first start of a prefix takes a while; a hung one must not hold the tests forever: all
  # attempts together get boot_limit seconds. On a slow machine the loader may give up waiting for
  # the prefix's first start ("boot event wait timed out") while wineboot.exe carries on; the
  # server is then let finish, and the next attempt starts the now complete prefix once more.
  started=$SECONDS
  for attempt in 1 2 3; do
    left=$((boot_limit - (SECONDS - started)))
    [ "$left" -gt 0 ] || break
    booted=0
    settled=0
    timeout "$left" "$wine" wineboot -i >/dev/null 2>&1 || booted=$?
    left=$((boot_limit - (SECONDS - started)))
    [ "$left" -gt 0 ] && timeout "$left" "$wineserver" -w || settled=$?
    if [ "$booted" -eq 0 ] && [ "$settled" -eq 0 ]; then
      left=$((boot_limit - (SECONDS - started)))
      if [ "$left" -le 0 ] ||
        ! timeout "$left" "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
          /t REG_DWORD /d 0 /f >/dev/null 2>&1 ||
        ! timeout "$left" "$wineserver" -w; then
        echo "the crash dialog could not be turned off in $WINEPREFIX" >&2
        break
      fi
      touch "$WINEPREFIX/$ready"
      echo "wine prefix made in $((SECONDS - started)) s: $WINEPREFIX"
      exit 0
    fi
    echo "wineboot attempt $attempt did not finish cleanly after $((SECONDS - started)) s" \
      "(wineboot exit status $booted, wineserver -w exit status $settled)" >&2
    [ "$settled" -eq 0 ] || cleanup
  done
  cleanup
  [ "$wine32" -eq 0 ] || say "Wine's first start did not finish within $boot_limit s"
  exit 1
fi

[ $# -gt 0 ] || { echo "wine_run.sh: no program to run" >&2; exit 2; }
if [ "$wine32" -eq 1 ] && [ ! -f "$WINEPREFIX/$ready" ]; then
  say "NOT RUN: the 32-bit Wine prefix $WINEPREFIX was not made"
  exit 1
fi
errors=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX")
trap 'cleanup; rm -f "$errors"' EXIT
run=("$wine" "$@")
if [ "$display" -eq 1 ] && [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1024x768x24" "${run[@]}")
fi
started=$SECONDS
status=0
if [ -n "$log" ]; then
  # This run's output alone goes to $errors: the log may hold earlier runs'.
  timeout "$run_limit" "${run[@]}" 2>&1 | tee -a "$log" "$errors" || status=${PIPESTATUS[0]}
else
  timeout "$run_limit" "${run[@]}" 2>"$errors" || status=$?
  cat "$errors" >&2
fi
# Wine writes this line when an exception in the program went unhandled. The debugger then ends the
# program, and its exit status cannot be trusted: 0 has been seen.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
  echo "wine_run.sh: the program crashed (an unhandled exception, above) but exited with status 0;" \
    "taken as a failure" >&2
  status=70
fi
if [ "$wine32" -eq 1 ]; then
  if [ "$status" -eq 124 ]; then
    say "did not finish within $run_limit s"
  else
    say "finished in $((SECONDS - started)) s, exit status $status"
  fi
fi
exit "$status"
