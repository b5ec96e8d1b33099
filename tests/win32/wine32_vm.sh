#!/usr/bin/env bash
# The 32-bit Wine tests' machine. Where this kernel runs 32-bit programs, they run here and there is
# nothing to do. Where it does not, this boots a virtual machine with Debian's own kernel over this
# machine's root file system (scripts/vm), runs the three tests there with the same CTest and the
# same build (copied into the machine's memory and mounted over itself, since Wine writes its
# prefix into it), and brings back each test's exit status and output to BUILD/vm/run/results and
# the tests' own logs to BUILD; wine32_test.sh then reports each test by its name from them.
# Usage: wine32_vm.sh BUILD SOURCE
# CATASSIST_VM_TIMEOUT: the machine's limit in seconds (default 2400); CATASSIST_VM_MEMORY: MiB.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
tests='^(wine32_prefix|wine32_end_to_end|catdesc_wine32)$'
# shellcheck source=scripts/run32.sh
. "$source/scripts/run32.sh"

if [ "${CATASSIST_WINE32_IN_VM:-0}" = 1 ]; then
  echo "32-bit Wine: already inside the virtual machine; nothing to start"
  exit 0
fi
mode=$(run32_mode)
if [ "$mode" = native ]; then
  echo "32-bit Wine: runs natively (this kernel runs 32-bit programs); no virtual machine needed"
  exit 0
fi
echo "32-bit Wine: ${mode#none: }; the 32-bit tests run in a virtual machine"

vm=$build/vm
share=$vm/run
rm -rf "$share"
mkdir -p "$share/results" "$share/logs"
bash "$source/scripts/vm/kernel.sh" "$vm"

job=$vm/job.sh
{
  echo '#!/bin/bash'
  echo '# Made by tests/win32/wine32_vm.sh; runs inside the virtual machine.'
  printf 'build=%q tests=%q\n' "$build" "$tests"
  cat <<'JOB'
set -u
started=$SECONDS
# The build folder in memory, over itself: the tests write there (the Wine prefix, the logs).
mkdir /tmp/build
tar -C "$build" --exclude=./vm --exclude=./wineprefix -cf - . | tar -C /tmp/build -xf - || exit 1
mount --bind /tmp/build "$build" || exit 1
echo "vm: build folder copied in $((SECONDS - started)) s"
export CATASSIST_WINE32_IN_VM=1 CATASSIST_WINE32_RESULTS=$VM_SHARE/results
# Wine is several times slower in the emulator than on the host: longer limits, and the end-to-end
# program's waits for windows stretched.
export WINE_BOOT_TIMEOUT=900 WINE_RUN_TIMEOUT=1200 CATASSIST_E2E_TIME_FACTOR=3
ctest --test-dir "$build" -R "$tests" -FS wine32_vm --no-tests=error --output-on-failure \
  >"$VM_SHARE/ctest.log" 2>&1
status=$?
cp "$build"/wine32_*.log "$build"/catdesc_wine32.log "$VM_SHARE/logs/" 2>/dev/null
exit $status
JOB
} >"$job"

status=0
bash "$source/scripts/vm/run.sh" --kernel "$vm" --share "$share" --path "$source" --path "$build" \
  --timeout "${CATASSIST_VM_TIMEOUT:-2400}" --memory "${CATASSIST_VM_MEMORY:-2048}" \
  --log "$vm/console.log" "$job" || status=$?
cp "$share"/logs/*.log "$build/" 2>/dev/null || true
if [ ! -f "$share/status" ]; then
  # The machine did not run to its end: run.sh said why.
  exit 1
fi
echo "--- CTest in the virtual machine ($share/ctest.log)"
cat "$share/ctest.log" 2>/dev/null || echo "(no output)"
echo "--- each test's result is reported by the test itself; the job's exit status was $status"
exit 0
