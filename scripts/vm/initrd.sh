#!/usr/bin/env bash
# The initrd of the test virtual machine: busybox-static, the kernel's own modules for virtio and
# the 9p file system (with what they depend on, read from each module's own .modinfo section, so
# neither depmod's files nor modinfo are needed), and scripts/vm/init. Packed with busybox's cpio.
# Usage: initrd.sh MODULES_DIR OUT   (MODULES_DIR: an unpacked lib/modules/VERSION)
set -euo pipefail
modules=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
busybox=/bin/busybox
fail() { echo "vm initrd: $*" >&2; exit 1; }
[ -x "$busybox" ] || fail "no $busybox (the package busybox-static)"
# The initrd has no libraries: only a static busybox runs there.
# (The headers are taken whole: under pipefail, grep -q leaving early could hide a match.)
! grep -q 'interpreter' <<<"$(readelf -l "$busybox" 2>/dev/null)" ||
  fail "$busybox is not statically linked (the package busybox-static replaces busybox)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,dev,proc,sys,host,share,modules}
cp "$busybox" "$stage/bin/busybox"
cp "$here/init" "$stage/init"
chmod 755 "$stage/init"

# Each module after the ones it depends on.
declare -A placed=()
order=()
place() {
  local name=$1 file depends dep
  [ -z "${placed[$name]:-}" ] || return 0
  placed[$name]=1
  # Built into the kernel: nothing to load.
  if grep -q "/$name\.ko\$" "$modules/modules.builtin" 2>/dev/null ||
    grep -q "/${name//_/-}\.ko\$" "$modules/modules.builtin" 2>/dev/null; then
    return 0
  fi
  file=$(find "$modules/kernel" \( -name "$name.ko" -o -name "${name//_/-}.ko" \) -print -quit)
  [ -n "$file" ] || fail "no module $name in $modules"
  depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -1)
  for dep in ${depends//,/ }; do place "$dep"; done
  cp "$file" "$stage/modules/$name.ko"
  order+=("$name")
}
# PCI virtio devices, 9p over virtio, and the 9p file system.
for name in virtio_pci 9pnet_virtio 9p; do place "$name"; done
printf '%s\n' "${order[@]}" >"$stage/modules/order"

(cd "$stage" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
echo "vm initrd: $(wc -c <"$out") bytes, modules: ${order[*]}"
