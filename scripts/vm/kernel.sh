#!/usr/bin/env bash
# Debian's generic amd64 kernel and a small initrd for the test virtual machine (scripts/vm/run.sh),
# kept in DIR: DIR/vmlinuz, DIR/initrd.img, and DIR/kernel.id naming what they were made from, so a
# later run finds them there and downloads nothing. The kernel comes from the archive apt already
# uses (`apt-get download` of the package linux-image-amd64 points to), is unpacked with dpkg-deb
# and never installed. The generic kernel, because Debian's cloud kernel has no 9p file system.
# Usage: kernel.sh DIR
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "vm kernel: $*" >&2; exit 1; }

# The kernel package apt's lists name now, its version, and what the kept files must say.
resolve() {
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
  [ -n "$package" ] ||
    fail "apt knows no package linux-image-amd64 points to (run apt-get update as root)"
  version=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Version: //p' |
    head -1)
  # The initrd changes with the scripts that make it, and with busybox.
  made_by=$(cat "$here/initrd.sh" "$here/init" /bin/busybox 2>/dev/null | sha256sum | cut -c1-16)
  id="$package $version initrd $made_by"
}
kept() {
  [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ] &&
    [ "$(cat "$dir/kernel.id" 2>/dev/null)" = "$id" ]
}
resolve

mkdir -p "$dir"
if kept; then
  echo "vm kernel: $package $version, kept in $dir"
  exit 0
fi

started=$SECONDS
work=$(mktemp -d "$dir/unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root apt would hand the download to its own user, who may not enter the build tree.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
download() { (cd "$work" && apt-get -qq "${sandbox[@]}" download "$package"); }
if ! download; then
  # Lists older than the archive name a kernel that a security update has since replaced: as
  # root, read them afresh and try the kernel they name now.
  [ "$(id -u)" -eq 0 ] || fail "could not download $package from Debian's archive"
  apt-get -o DPkg::Lock::Timeout=600 update -qq || true
  resolve
  if kept; then
    echo "vm kernel: $package $version, kept in $dir"
    exit 0
  fi
  download || fail "could not download $package from Debian's archive"
fi
dpkg-deb -x "$work"/"$package"_*.deb "$work/root"
modules=$(echo "$work"/root/lib/modules/*)
[ -d "$modules" ] || fail "$package has no modules"
cp "$work"/root/boot/vmlinuz-* "$dir/vmlinuz.new"
bash "$here/initrd.sh" "$modules" "$dir/initrd.img.new"
mv "$dir/vmlinuz.new" "$dir/vmlinuz"
mv "$dir/initrd.img.new" "$dir/initrd.img"
echo "$id" >"$dir/kernel.id"
echo "vm kernel: $package $version downloaded and unpacked, initrd made, in $((SECONDS - started)) s"
