#!/usr/bin/env bash
# Runs one of the 32-bit Wine tests, or reports it from the virtual machine.
# Usage: wine32_test.sh NAME BUILD COMMAND...
#  - where this kernel runs 32-bit programs: runs COMMAND;
#  - inside the virtual machine (CATASSIST_WINE32_IN_VM=1): runs COMMAND, and leaves its output
#    and exit status in CATASSIST_WINE32_RESULTS for the host;
#  - elsewhere: prints the output the test had in the virtual machine (wine32_vm.sh) and exits
#    with its status, and fails when the machine brought back nothing for it.
set -uo pipefail
name=$1 build=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/run32.sh
. "$here/../../scripts/run32.sh"

if [ "${CATASSIST_WINE32_IN_VM:-0}" = 1 ]; then
  results=${CATASSIST_WINE32_RESULTS:?CATASSIST_WINE32_RESULTS is not set}
  started=$SECONDS
  "$@" 2>&1 | tee "$results/$name.log"
  status=${PIPESTATUS[0]}
  echo "$status $((SECONDS - started))" >"$results/$name.status"
  exit "$status"
fi
mode=$(run32_mode)
[ "$mode" != native ] || exec "$@"

results=$build/vm/run/results
if [ ! -f "$results/$name.status" ]; then
  echo "$name: NOT RUN in the virtual machine: it brought back no result for this test."
  if [ -f "$build/vm/run/ctest.log" ]; then
    echo "--- CTest in the virtual machine"
    cat "$build/vm/run/ctest.log"
  else
    echo "See the test wine32_vm and $build/vm/console.log."
  fi
  exit 1
fi
cat "$results/$name.log"
read -r status seconds <"$results/$name.status"
echo "$name: ran in the virtual machine (this kernel does not run 32-bit programs) in $seconds s," \
  "exit status $status"
exit "$status"
