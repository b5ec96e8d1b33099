# shellcheck shell=bash
# Whether this machine's kernel runs 32-bit x86 Linux programs (32-bit Wine is one). A kernel may
# be built with that support and still have it turned off (ia32_emulation=off, some virtual
# machines), so the only sure test is to run a 32-bit program. Where it does not, the 32-bit tests
# run in a virtual machine (tests/win32/wine32_vm.sh).
# Sourced by scripts/install-deps.sh and the 32-bit Wine tests (tests/win32).

# Runs a 96-byte 32-bit program (one ELF header, one segment, exit(42) by int 0x80). Returns its
# exit status: 42 when it ran.
run32_probe() {
  local probe rc=0
  probe=$(mktemp "${TMPDIR:-/tmp}/run32-probe.XXXXXX") || return 1
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >>"$probe"
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
  printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
  printf '\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >>"$probe"
  chmod +x "$probe"
  timeout 120 "$probe" 2>/dev/null || rc=$?
  rm -f "$probe"
  return "$rc"
}

# The enabled binfmt_misc entry that hands i386 programs to qemu-user, if any: the probe then runs,
# but emulated, and Wine under qemu-user proved unreliable (crashes, or no progress for half an hour).
run32_qemu_handler() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$entry" ] && head -1 "$entry" 2>/dev/null | grep -qx enabled &&
      grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null && { echo "$entry"; return 0; }
  done
  return 1
}

# Prints "native", or "none: WHY".
run32_mode() {
  local rc=0 handler
  run32_probe || rc=$?
  if handler=$(run32_qemu_handler); then
    echo "none: 32-bit programs run here only through qemu-i386 (binfmt_misc: $handler), too unreliable for Wine"
  elif [ "$rc" -eq 42 ]; then
    echo native
  else
    echo "none: this kernel does not run 32-bit programs (exit status $rc)"
  fi
}
