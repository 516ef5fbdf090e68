#!/bin/bash
# Guest, as root, the command itself: run kavrel (when the payload has it)
# on the denials phase1.sh provoked, then for each scenario apply the expert's
# remedy and try the access again, permissive and then enforcing, recording
# whether a denial of the same kind (source type, target type, class) is
# logged again.
. /opt/payload/common.sh
. /opt/payload/scenarios.sh
k=$OUT/_kavrel; mkdir -p "$k"
if [ -x "$P/kavrel" ]; then
    cap2 "$k/report.json" "$k/report.stderr" "$P/kavrel" --json
    cap2 "$k/summary.txt" "$k/summary.stderr" "$P/kavrel"
    "$P/kavrel" --version 2>&1 | cat >"$k/version.txt"
fi
for s in $(scenario_list); do
    f=${s//-/_}; d=$OUT/$s
    export SLICE=$WORK/$s.before.slice
    "${f}__remedy" >"$d/remedy.expert"; "${f}__kind" >"$d/remedy.kind"
    if [ "$(type -t "${f}__remedy_label")" = function ]; then "${f}__remedy_label" >"$d/remedy.label"; fi
    python3 "$P/kavrel_first.py" "$k/report.json" "$d/keys.txt" >"$d/kavrel-first.txt"
    if [ -s "$d/kavrel-first.txt" ] && [ "$(head -1 "$d/kavrel-first.txt")" = "$("${f}__kind")" ]; then
        # kavrel's first remedy is the expert's kind: apply its command as pasted
        tail -n +2 "$d/kavrel-first.txt" >"$d/remedy.cmd"; echo kavrel >"$d/remedy.source"
    else
        cp "$d/remedy.expert" "$d/remedy.cmd"; echo expert >"$d/remedy.source"
    fi
    t0=$(date +%s)
    mkdir -p "$WORK/paste.$s"
    run_logged "$d/remedy.log" "cd $WORK/paste.$s && $(cat "$d/remedy.cmd")"
    echo "seconds=$(( $(date +%s) - t0 ))" >>"$d/remedy.log"
    for mode in permissive enforcing; do
        if [ $mode = enforcing ] && [ "$(type -t "${f}__no_enforcing")" = function ]; then
            "${f}__no_enforcing" >"$d/retry-$mode.log"; : >"$d/retry-$mode.slice"; : >"$d/retry-$mode.keys"
            continue
        fi
        [ $mode = enforcing ] && setenforce 1
        m=$(mark)
        { echo "mode $(getenforce)"; ( "${f}__provoke" ) </dev/null 2>&1; echo "rc=$?"; } | cat >"$d/retry-$mode.log"
        setenforce 0
        slice "$m" "$d/retry-$mode.slice"
        avc_keys "$d/retry-$mode.slice" >"$d/retry-$mode.keys"
    done
    {
        echo "denials_before=$(count_keys "$d/keys.txt" "$d/audit.slice")"
        for mode in permissive enforcing; do
            if [ ! -s "$d/retry-$mode.slice" ] && grep -q '^not run' "$d/retry-$mode.log"; then
                echo "same_kind_after_$mode=n/a"; continue
            fi
            echo "same_kind_after_$mode=$(count_keys "$d/keys.txt" "$d/retry-$mode.slice")"
            echo "any_avc_after_$mode=$(grep -cE '^type=(AVC|USER_AVC)' "$d/retry-$mode.slice")"
            echo "retry_rc_$mode=$(sed -n 's/^rc=//p' "$d/retry-$mode.log" | tail -1)"
        done
        echo "remedy_rc=$(sed -n 's/^rc=//p' "$d/remedy.log" | tail -1)"
    } >"$d/result.txt"
    # keep the web server up for the scenarios after this one
    systemctl is-active -q apache2 || systemctl restart apache2
    echo "phase2 $s: $(tr '\n' ' ' <"$d/result.txt")"
done
exit 0
