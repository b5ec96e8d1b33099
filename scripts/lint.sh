#!/usr/bin/env bash
# Formatting, clang-tidy and shellcheck over the project's own sources, all as errors.
# Usage: scripts/lint.sh BUILD-DIR   (a configured build with compile_commands.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/default}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

# The shell scripts: warnings and errors (style notes left to taste).
mapfile -t scripts < <(git ls-files '*.sh' '.ci/run')
shellcheck -S warning "${scripts[@]}"

# clang-tidy sees the files the native build compiles, one file a process: with several files
# in one process, clang-tidy 14 reports a va_list in any file but the first as uninitialised.
mapfile -t units < <(git ls-files 'assistant/*.cpp' 'batch/*.cpp' 'bench/*.cpp' 'catalog/*.cpp' \
  'host/posix/*.cpp' 'stand_in/*posix*.cpp' 'tools/*.cpp' 'tools/**/*.cpp' | grep -v '_win\.cpp$' |
  sort -u)
if ! findings=$(printf '%s\n' "${units[@]}" |
  xargs -P 2 -n 1 clang-tidy --quiet -p "$build" --warnings-as-errors='*' 2>&1); then
  printf '%s\n' "$findings" | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated' >&2
  echo "lint: clang-tidy found problems" >&2
  exit 1
fi
echo "lint: clean"
