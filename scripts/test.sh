#!/usr/bin/env bash
# Builds every configuration and runs every test. Installs what is missing when run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh all

for preset in default asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== lint ==="
bash scripts/lint.sh build/default
python3 scripts/check-links.py

# --- catdesc's Debian package: built, installed into this machine, used, removed ----------------
echo "=== package ==="
# Built as the README tells users to build it.
cmake --preset release >/dev/null
cmake --build --preset release --target package
version=$(sed -n 's/^project(catalogue_assistant VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
bash scripts/check-package.sh "build/release/catdesc_${version}_amd64.deb" "$version"

# --- Windows: the module as shipped (win32) and the same code for 64-bit Wine (win64) -----------
# win32: build the DLL and its release package, check both, and run the end-to-end tests with the
# real dialog and message boxes under 32-bit Wine on a virtual screen: natively where the kernel
# runs 32-bit programs, elsewhere in a virtual machine (wine32_vm); the log printed below says
# which. win64: the same code under 64-bit Wine, and the GoogleTest suites.
for preset in win32 win64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  rm -f build/win32/wine32_*.log
  status=0
  ctest --preset "$preset" || status=$?
  if [ "$preset" = win32 ]; then
    echo "--- the module as shipped under 32-bit Wine (build/win32/wine32_end_to_end.log) ---"
    ls build/win32/wine32_*.log >/dev/null 2>&1 || echo "32-bit Wine: no run recorded"
    for log in build/win32/wine32_prefix.log build/win32/wine32_end_to_end.log; do
      [ ! -f "$log" ] || cat "$log"
    done
  fi
  [ "$status" -eq 0 ] || exit "$status"
done

# --- hostile input: a short libFuzzer run of each fuzz target (ASan + UBSan), from the kept
# corpus and regression inputs. CATASSIST_FUZZ_SECONDS sets the length of each run.
echo "=== fuzz ==="
bash scripts/fuzz.sh "${CATASSIST_FUZZ_SECONDS:-60}"
