#!/bin/bash
# prepare-image.sh [amd64|arm64]: make the tools image the scenarios boot.
# A qcow2 overlay over the kit's labelled base image (which stays untouched)
# gets, in one persistent boot, the packages fetch-packages.sh downloaded
# (dpkg -i labels their files as it installs them), with auditd, apache2 and
# sshd enabled as on a real server. Later runs boot the overlay with -snapshot,
# so every run starts from the same state. Rebuild the overlay whenever the
# kit's base image is rebuilt (the overlay refers to it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
arch=${1:-amd64}
kv_arch_vars "$arch"
base=$KIT_VM_DIR/rootfs.img
[ -f "$base" ] && [ -f "$KIT_VM_DIR/.labelled" ] || { echo "no labelled base image in $KIT_VM_DIR" >&2; exit 1; }
debs=$KV_WORK/$arch/debs
ls "$debs"/*.deb >/dev/null 2>&1 || "$here/fetch-packages.sh" "$arch"
rm -f "$KV_OVERLAY"
qemu-img create -q -f qcow2 -b "$base" -F raw "$KV_OVERLAY"
out=$KV_WORK/$arch/prepare; rm -rf "$out"
VM_DISK=$KV_OVERLAY VM_DISK_FMT=qcow2 "$KIT/run-in-vm.sh" --persist --as root --timeout 3600 \
    --pre "$here/guest/install-tools.sh" -o "$out" "$debs" -- true
grep -q '^TOOLS-OK' "$out/pre.stdout" || { echo "installing the tools failed; see $out/pre.*" >&2; exit 1; }
echo "tools image ready: $KV_OVERLAY" >&2
