#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing and we are root.
# Usage: scripts/install-deps.sh GROUP...
#   (groups: linux, hostile, catdesc, lint, package, windows, wine32, bench; all = every group the
#   test command needs)
set -euo pipefail

packages=()
groups=()
for group in "${@:-linux}"; do
  # The whole test command: every group but the benchmark's. It builds for Windows too, and runs
  # the 32-bit module under 32-bit Wine.
  if [ "$group" = all ]; then
    groups+=(linux hostile catdesc lint package windows wine32)
  else
    groups+=("$group")
  fi
done
wine32=0
for group in "${groups[@]}"; do
  case "$group" in
    # The build, with catdesc's manual page (help2man) and its Debian package (dpkg-dev works out
    # the package's dependencies, from the programs that `file` finds among the files).
    linux) packages+=(cmake g++ make googletest libgtest-dev libgmock-dev binutils help2man
                      dpkg-dev file) ;;
    # Fuzzing (clang with its libFuzzer runtime) and the trace that proves nothing is written.
    hostile) packages+=(clang libclang-rt-14-dev strace) ;;
    # catdesc's end-to-end test reads its JSON with jq.
    catdesc) packages+=(jq) ;;
    # Formatting, clang-tidy and shellcheck (scripts/lint.sh), the documents' links
    # (scripts/check-links.py).
    lint) packages+=(clang-tidy clang-format shellcheck python3) ;;
    # The package check installs the package and reads its manual page (scripts/check-package.sh).
    package) packages+=(man-db) ;;
    # The scan benchmark's peers and its memory figures (bench/run.sh); not needed by the tests.
    bench) packages+=(ripgrep time grep coreutils) ;;
    # Windows builds: the mingw-w64 cross compilers, 64-bit Wine to run them, Xvfb for a screen.
    windows) packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine64 libwine fonts-wine
                        xvfb xauth python3) ;;
    # 32-bit Wine for the module as shipped (the i386 architecture is added for it). Where the
    # kernel does not run 32-bit programs, the 32-bit tests run in a virtual machine that boots
    # Debian's own kernel over this machine's root file system (tests/win32/vm): qemu to run it,
    # busybox for its initrd (see below).
    wine32) packages+=(wine32:i386); wine32=1 ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

# The virtual machine for the 32-bit tests, where this kernel does not run 32-bit programs. Its
# kernel is not installed: tests/win32/vm/kernel.sh downloads Debian's package into the build tree.
# shellcheck source=scripts/run32.sh
. "$(dirname "$0")/run32.sh"
if [ "$wine32" -eq 1 ] && [ "$(run32_mode)" != native ]; then
  packages+=(qemu-system-x86 busybox-static)
fi

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # Waiting for the package lock, should a job of the system's own hold it when the machine starts.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
install_missing "${packages[@]}"

