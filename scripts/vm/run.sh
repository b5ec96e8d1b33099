#!/usr/bin/env bash
# Runs a job in a virtual machine that boots Debian's kernel (scripts/vm/kernel.sh) over this
# machine's own root file system, read-only: for programs this kernel refuses to run, as 32-bit
# ones where its 32-bit support is turned off. The job is a bash script, run as root in a chroot
# of this machine's root with memory for /tmp, /run and /var/tmp; SHARE, a folder of this machine,
# is writable there as $VM_SHARE. The job's exit status comes back as this script's; a machine that
# does not start, or a job that does not end within the limit, ends it with a message and status 1.
# Usage: run.sh --kernel DIR --share DIR [--path DIR]... [--timeout SECONDS] [--memory MIB]
#               [--log FILE] JOB
# --path: a folder the job needs at its own path, also below /tmp, /var/tmp or /run, where the
# machine has memory of its own.
set -euo pipefail
kernel="" share="" limit=2400 memory=2048 log="" paths=()
while [ $# -gt 1 ]; do
  case "$1" in
    --kernel) kernel=$2; shift 2 ;;
    --share) share=$2; shift 2 ;;
    --path) paths+=("$(cd "$2" && pwd)"); shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    *) break ;;
  esac
done
job=${1:?run.sh: no job}
fail() { echo "vm: $*" >&2; exit 1; }
qemu=$(command -v qemu-system-x86_64) ||
  fail "no qemu-system-x86_64 (the package qemu-system-x86; scripts/install-deps.sh wine32 installs it as root)"
if [ ! -f "$kernel/vmlinuz" ] || [ ! -f "$kernel/initrd.img" ]; then
  fail "no kernel in $kernel (scripts/vm/kernel.sh)"
fi
mkdir -p "$share"
share=$(cd "$share" && pwd)
rm -f "$share/status" "$share/status.new" "$share/started"
cp "$job" "$share/job.sh"
printf '%s\n' ${paths[@]+"${paths[@]}"} >"$share/paths"
log=${log:-$share/console.log}

# TCG, the emulator, since there is no KVM here. One thread: on two shared cores, multi-threaded
# TCG was three to four times slower. Without SMAP: with it, every Wine process was killed by an
# Oops at an iret into 32-bit user code. multidevs=remap: the host's root spans several file
# systems, whose inode numbers would otherwise clash.
started=$SECONDS
status=0
timeout -k 20 "$limit" "$qemu" \
  -accel tcg,thread=single -cpu max,-smap -smp 1 -m "$memory" \
  -machine pc -nodefaults -no-user-config -no-reboot -nic none -vga none -display none \
  -monitor none -serial "file:$log" \
  -kernel "$kernel/vmlinuz" -initrd "$kernel/initrd.img" \
  -append "console=ttyS0 panic=-1 loglevel=4 quiet" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap" \
  </dev/null >"$share/qemu.out" 2>&1 || status=$?
took=$((SECONDS - started))

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "vm: the virtual machine did not finish within $limit s and was stopped; its console, last lines ($log):" >&2
  tail -n 30 "$log" >&2 || true
  exit 1
fi
if [ ! -f "$share/status" ]; then
  if [ ! -f "$share/started" ]; then
    echo "vm: the virtual machine did not start (qemu exit status $status after $took s):" >&2
  else
    echo "vm: the virtual machine stopped after $took s without the job's exit status (qemu exit status $status):" >&2
  fi
  cat "$share/qemu.out" >&2 || true
  echo "--- its console, last lines ($log)" >&2
  tail -n 30 "$log" >&2 || true
  exit 1
fi
job_status=$(cat "$share/status")
echo "vm: the virtual machine ran for $took s; the job's exit status: $job_status"
exit "$job_status"
