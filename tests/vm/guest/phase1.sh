#!/bin/bash
# Guest, as root, before the command (run-in-vm.sh --pre): for each scenario
# of /opt/payload/scenarios.list make the mistake, provoke the access (the
# guest is permissive), and capture its denials with what the system's own
# tools say about them: ausearch, audit2why, audit2allow (and -x), the labels
# of the paths (ls -Z, matchpathcon, restorecon -n -v).
. /opt/payload/common.sh
. /opt/payload/scenarios.sh
b=$OUT/_boot; mkdir -p "$b"
{ uname -a; getenforce; sestatus; systemctl is-active auditd apache2 ssh; } 2>&1 | cat >"$b/system.txt"
slice 0 "$b/audit.slice"       # what the boot itself logged
for s in $(scenario_list); do
    f=${s//-/_}; d=$OUT/$s; mkdir -p "$d"
    "${f}__about" >"$d/about.txt"
    ( "${f}__mistake" ) </dev/null 2>&1 | cat >"$d/mistake.log"
    m=$(mark)
    { ( "${f}__provoke" ) </dev/null 2>&1; echo "rc=$?"; } | cat >"$d/provoke.log"
    sl=$WORK/$s.before.slice
    slice "$m" "$sl"; cp "$sl" "$d/audit.slice"
    avc_keys "$sl" | grep -E "$("${f}__subject")" >"$d/keys.txt"
    avc_keys "$sl" | grep -vE "$("${f}__subject")" >"$d/side-keys.txt"
    cap "$d/denials.raw" ausearch --raw -m AVC,USER_AVC -if "$sl"
    cap "$d/audit2why.txt" audit2why -i "$sl"
    cap "$d/audit2allow.txt" audit2allow -i "$sl"
    cap "$d/audit2allow-x.txt" audit2allow -x -i "$sl"
    for p in $("${f}__paths"); do
        r=; [ -d "$p" ] && r=R
        { echo "## $p"; ls -dZ "$p"; matchpathcon "$p"; echo "\$ restorecon -n -v$r $p"; restorecon -n -v$r "$p"; echo "rc=$?"; } 2>&1
    done | cat >"$d/paths.txt"
    echo "phase1 $s: $(wc -l <"$d/keys.txt") denial keys"
done
cap "$b/ausearch-recent.raw" ausearch -m avc -ts recent --raw
cap "$b/ausearch-boot.raw" ausearch -m AVC,USER_AVC -ts boot --raw
dmesg | grep -a 'avc:' | cat >"$b/dmesg-avc.txt"
# every denial of the boot so far (what kavrel is about to read), explained by
# the system's tools, to set beside each of kavrel's groups
# (the kernel log holds those from before auditd started)
cat "$b/dmesg-avc.txt" "$b/ausearch-boot.raw" >"$WORK/all-denials.log"
cap "$b/audit2why-all.txt" audit2why -i "$WORK/all-denials.log"
cap "$b/audit2allow-all.txt" audit2allow -i "$WORK/all-denials.log"
cap "$b/audit2allow-x-all.txt" audit2allow -x -i "$WORK/all-denials.log"
exit 0
