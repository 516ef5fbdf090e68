#!/bin/bash
# run.sh [--arch amd64|arm64] [--kavrel EXE] [--label NAME] [--each] [--parallel] [--scratch] [SCENARIO...]
# Boots the tools image (prepare-image.sh) and runs the scenarios of
# scenarios.list (or those named): guest/phase1.sh as the --pre script makes
# the mistakes and captures the denials, guest/phase2.sh as the command runs
# kavrel EXE (if given) on them as root, then applies each remedy and tries
# again. The scenarios between two "---" lines of scenarios.list share one
# boot (one kavrel report over all their denials); scenarios named on the
# command line share one boot; --each boots once per scenario instead;
# --parallel runs the boots at the same time (2 GB of memory each).
# Results: $KV_RESULTS/<arch>/<scenario>/ (the last run of it), the raw run in
# $KV_RESULTS/<arch>/runs/<label>-<n>/ (--scratch: only there).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
arch=amd64 kavrel="" label="" each=0 scratch=0 par=0
while [ $# -gt 0 ]; do
    case $1 in
        --arch) arch=$2; shift 2 ;;
        --kavrel) kavrel=$2; shift 2 ;;
        --label) label=$2; shift 2 ;;
        --each) each=1; shift ;;
        --scratch) scratch=1; shift ;;
        --parallel) par=1; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
kv_arch_vars "$arch"
[ -z "$kavrel" ] || [ -x "$kavrel" ] || { echo "kavrel executable $kavrel not found" >&2; exit 1; }
[ -f "$KV_OVERLAY" ] || { echo "no tools image for $arch: run prepare-image.sh $arch" >&2; exit 1; }
if [ $# -gt 0 ]; then scen=("$@"); else mapfile -t scen < <(grep -v '^#' "$here/scenarios.list" | grep -v '^$'); fi
scen+=(---)
label=${label:-$(date -u +%Y%m%dT%H%M%S)}
tmo=$([ "$arch" = amd64 ] && echo 3600 || echo 7200)

one_run() {   # one_run LABEL SCENARIO...
    local lab=$1; shift
    local pay=$KV_WORK/$arch/payload.$lab out=$KV_RESULTS/$arch/runs/$lab rc=0
    rm -rf "$pay" "$out"; mkdir -p "$pay"
    cp "$here"/guest/*.sh "$here"/guest/*.py "$pay/"
    printf '%s\n' "$@" >"$pay/scenarios.list"
    [ -n "$kavrel" ] && install -m 755 "$kavrel" "$pay/kavrel"
    VM_DISK=$KV_OVERLAY VM_DISK_FMT=qcow2 "$KIT/run-in-vm.sh" --as root --timeout "$tmo" \
        --pre "$here/guest/phase1.sh" -o "$out" "$pay" -- bash /opt/payload/phase2.sh || rc=$?
    local s
    for s in "$@"; do
        [ -d "$out/files/$s" ] || continue
        cp -a "$out/files/_kavrel" "$out/files/$s/kavrel" 2>/dev/null || true
        echo "$lab" >"$out/files/$s/run-label"
        if [ -s "$out/files/$s/kavrel/report.json" ]; then
            "$here/kavrel-groups.sh" "$out/files/$s" >"$out/files/$s/kavrel-groups.json" || true
        fi
        [ $scratch = 1 ] && continue
        rm -rf "${KV_RESULTS:?}/$arch/$s"; cp -a "$out/files/$s" "$KV_RESULTS/$arch/$s"
    done
    rm -rf "$pay"
    return $rc
}
mkdir -p "$KV_RESULTS/$arch/runs"
boot=() n=0
for s in "${scen[@]}"; do
    if [ "$s" != --- ] && [ $each = 0 ]; then boot+=("$s"); continue; fi
    [ "$s" != --- ] && boot=("$s")
    [ ${#boot[@]} -gt 0 ] || continue
    n=$((n + 1))
    if [ $par = 1 ]; then
        one_run "$label-$n" "${boot[@]}" >"$KV_RESULTS/$arch/runs/$label-$n.log" 2>&1 &
    else
        one_run "$label-$n" "${boot[@]}" || echo "run $label-$n (${boot[*]}): exit $?" >&2
    fi
    boot=()
done
wait
