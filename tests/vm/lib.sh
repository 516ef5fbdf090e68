# shellcheck shell=bash
# Shared settings of the by-hand VM scenarios. Sourced, not run.
# The kit beside the project's checkout (../shared/selinux-vm from its root).
KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KIT=${SELINUX_VM_KIT:-$KV_ROOT/../shared/selinux-vm}
# Work files (downloaded packages, the tools overlay image) stay outside the repos.
KV_WORK=${KV_WORK:-/var/tmp/kavrel-selinux-vm/vm-tests}
# Results of the runs (captures, kavrel's reports), also outside the repos.
KV_RESULTS=${KV_RESULTS:-/var/tmp/kavrel-selinux-vm/vm-results}

# kv_arch_vars amd64|arm64: the kit's VM folder, its base image, our overlay.
kv_arch_vars() {
    case $1 in
        amd64) KIT_VM_DIR=/var/tmp/kavrel-selinux-vm/selinux ;;
        arm64) KIT_VM_DIR=/var/tmp/kavrel-selinux-vm/selinux-arm64 ;;
        *) echo "architecture $1: amd64 or arm64" >&2; return 2 ;;
    esac
    export SELINUX_VM_ARCH=$1
    KV_OVERLAY=$KV_WORK/$1/tools.qcow2
}
