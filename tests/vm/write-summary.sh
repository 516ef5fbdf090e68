#!/bin/bash
# write-summary.sh LABEL BEFORE_LABEL NOTES.md [KAVREL_NOTE]: write
# $KV_RESULTS/SUMMARY.md: NOTES.md (written by hand: what ran, what was seen),
# then per architecture the side-by-side of the scenarios (runs LABEL-*),
# kavrel's answers before (runs BEFORE_LABEL-*) and now, every group of the
# boots beside audit2why/audit2allow, and the details.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
label=$1 before=$2 notes=$3
out=$KV_RESULTS/SUMMARY.md
{
    cat "$notes"
    for arch in amd64 arm64; do
        echo; echo "## $arch"; echo
        "$here/summarize.py" --label "$label" "$arch" | sed '1,2d' | sed '/^Details/,$d'
        "$here/summarize.py" --label "$label" --before "$before" "$arch" | sed 's/^### \(.*\)/### \1/'
        "$here/summarize.py" --all --label "$label" "$arch"
        echo "### $arch: details"
        "$here/summarize.py" --label "$label" "$arch" | sed -n '/^Details/,$p' | tail -n +2
    done
} >"$out"
echo "$out"
