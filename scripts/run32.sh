# How this machine runs 32-bit x86 Linux programs (32-bit Wine is one): natively, when the kernel
# has its 32-bit support turned on; through qemu-i386 registered in binfmt_misc; or not at all.
# A kernel may be built with that support and still have it turned off (ia32_emulation=off, some
# virtual machines), so the only sure test is to run a 32-bit program.
# Sourced by scripts/install-deps.sh and tests/win32/wine_run.sh.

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

# The enabled binfmt_misc entry that hands i386 programs to qemu, if any.
run32_qemu_handler() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$entry" ] && head -1 "$entry" 2>/dev/null | grep -qx enabled &&
      grep -q '^interpreter .*qemu-i386' "$entry" 2>/dev/null && { echo "$entry"; return 0; }
  done
  return 1
}

# Prints "native", "qemu", or "none: WHY". binfmt_misc handlers come before the kernel's own ELF
# loader, so with a qemu-i386 handler registered, 32-bit programs run under qemu.
run32_mode() {
  local rc=0
  run32_probe || rc=$?
  if [ "$rc" -eq 42 ]; then
    if run32_qemu_handler >/dev/null; then echo qemu; else echo native; fi
  elif run32_qemu_handler >/dev/null; then
    echo "none: qemu-i386 is registered in binfmt_misc, but a 32-bit program did not run under it (exit status $rc)"
  else
    echo "none: this kernel does not run 32-bit programs (exit status $rc), and no qemu-i386 handler is registered in binfmt_misc (with CATASSIST_WINE32_QEMU=1 the test command, run as root, registers one)"
  fi
}

# Whether the 32-bit run may use qemu-i386 where the kernel cannot run 32-bit programs itself.
# Off unless CATASSIST_WINE32_QEMU=1: on the machines of this kind we tried, Wine under qemu-i386
# was not reliable enough to test with (its first start failed after 9 minutes with "could not
# load kernel32.dll" and qemu's own "stack smashing detected", or ran past 30 minutes), and a
# test command must not hang on it or pass by luck.
run32_qemu_wanted() {
  [ "${CATASSIST_WINE32_QEMU:-0}" = 1 ]
}

# Registers qemu-user-static's qemu-i386 with binfmt_misc (root). Debian's qemu-user-static
# brings no i386 entry on amd64, so the entry is written here, with the magic and mask of qemu's
# own qemu-binfmt-conf.sh; F opens the interpreter now, so it also works inside containers.
run32_register_qemu() {
  local qemu=/usr/bin/qemu-i386-static
  [ -x "$qemu" ] || { echo "run32: no $qemu" >&2; return 1; }
  [ -e /proc/sys/fs/binfmt_misc/register ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || return 1
  run32_qemu_handler >/dev/null && return 0
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo 1 >/proc/sys/fs/binfmt_misc/qemu-i386 || return 1
  else
    printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" \
      >/proc/sys/fs/binfmt_misc/register || return 1
  fi
}
