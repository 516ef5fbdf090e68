#!/bin/bash
# fetch-packages.sh [amd64|arm64]: download, on the host, the Debian packages
# the scenarios install in the guest (audit2why/audit2allow and their tools,
# auditd, a real web server and sshd) together with every dependency the
# guest's image lacks. The dependency closure is computed by apt against the
# guest's own dpkg status (the kit's rootfs tree), so nothing already in the
# image is fetched. Output: $KV_WORK/<arch>/debs/*.deb (outside the repos).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
arch=${1:-amd64}
kv_arch_vars "$arch"
want=(policycoreutils-python-utils python3-sepolgen python3-sepolicy python3-audit
      semodule-utils make auditd libauparse0 netbase apache2 openssh-server)
status=$KIT_VM_DIR/rootfs/var/lib/dpkg/status
[ -f "$status" ] || { echo "no guest rootfs for $arch at $KIT_VM_DIR (run the kit's build.sh first)" >&2; exit 1; }
out=$KV_WORK/$arch/debs
rm -rf "$out"; mkdir -p "$out"
# Inst lines: "Inst NAME (VERSION SUITE [ARCH])"
mapfile -t inst < <(apt-get -s -o APT::Architecture="$arch" -o Dir::State::status="$status" \
    install --no-install-recommends "${want[@]/%/:$arch}" 2>/dev/null \
    | awk '/^Inst /{a=$NF; gsub(/[][)]/,"",a); print $2 "\t" a}')
[ ${#inst[@]} -gt 0 ] || { echo "apt found nothing to install (already in the image?)" >&2; exit 1; }
cd "$out"
for l in "${inst[@]}"; do
    name=${l%%$'\t'*}; a=${l##*$'\t'}; name=${name%%:*}
    if [ "$a" = all ]; then apt-get download -q "$name" >/dev/null
    else apt-get download -q "$name:$a" >/dev/null; fi
done
ls "$out" | tee "$KV_WORK/$arch/debs.list"
echo "$(ls "$out" | wc -l) packages in $out" >&2
