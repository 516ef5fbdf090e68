# shellcheck shell=bash
# Guest-side helpers of the scenarios. Sourced by phase1.sh and phase2.sh.
# Every capture reaches the 9p share through a pipe: when enforcing, a
# confined program may not write to an inherited fd of a 9p (nfs_t) file.
P=/opt/payload
OUT=${VM_OUT:?VM_OUT is not set (run through run-in-vm.sh)}
WORK=/var/tmp/kv-scenarios      # scratch in the guest (audit log slices, modules)
AUDIT_LOG=/var/log/audit/audit.log
mkdir -p "$WORK"

# cap FILE CMD...: CMD's stdout and stderr to FILE, its status to FILE.rc
cap() {
    local f=$1; shift
    mkdir -p "$(dirname "$f")"
    { "$@" </dev/null 2>&1; echo $? >"$f.rc"; } | cat >"$f"
    return "$(cat "$f.rc")"
}
# cap2 OUTFILE ERRFILE CMD...: stdout and stderr apart, status to OUTFILE.rc
cap2() {
    local o=$1 e=$2; shift 2
    mkdir -p "$(dirname "$o")"
    { { "$@" </dev/null; echo $? >"$o.rc"; } 2>&1 1>&3 3>&- | cat >"$e"; } 3>&1 1>&2 | cat >"$o"
    return "$(cat "$o.rc")"
}
# run_logged FILE 'shell commands': the commands (traced) and their output
run_logged() {
    local f=$1 cmds=$2
    mkdir -p "$(dirname "$f")"
    { printf '$ %s\n' "$cmds"; bash -xc "$cmds" </dev/null 2>&1; echo "rc=$?"; } | cat >>"$f"
}
# the audit log's length in lines, to cut out what comes after it
mark() { sync; wc -l <"$AUDIT_LOG"; }
# slice FROM FILE: the audit log's lines after line FROM (auditd writes
# asynchronously: give it a moment first)
slice() { sleep 2; tail -n +"$(($1 + 1))" "$AUDIT_LOG" >"$2"; }
# avc_keys FILE: "stype ttype tclass" of each AVC record, distinct, in order
avc_keys() {
    grep -E '^type=(AVC|USER_AVC)' "$1" | sed -nE \
        's/.*scontext=[^: ]*:[^: ]*:([^: ]*)[^ ]* tcontext=[^: ]*:[^: ]*:([^: ]*)[^ ]* tclass=([^ ]*).*/\1 \2 \3/p' \
        | awk '!seen[$0]++'
}
# count_keys KEYSFILE SLICE: AVC records of SLICE whose key is in KEYSFILE
count_keys() {
    [ -s "$1" ] || { echo 0; return; }
    avc_keys_all "$2" | grep -cxF -f "$1" || true
}
avc_keys_all() {
    grep -E '^type=(AVC|USER_AVC)' "$1" | sed -nE \
        's/.*scontext=[^: ]*:[^: ]*:([^: ]*)[^ ]* tcontext=[^: ]*:[^: ]*:([^: ]*)[^ ]* tclass=([^ ]*).*/\1 \2 \3/p'
}
# fetch URL: one HTTP GET from the admin's shell; prints the status
fetch() {
    python3 - "$1" <<'PY'
import sys, urllib.request, urllib.error
try:
    r = urllib.request.urlopen(sys.argv[1], timeout=20)
    body = r.read()
    print(r.status, len(body), "bytes:", body[:60])
except urllib.error.HTTPError as e:
    print(e.code, e.reason); sys.exit(1)
except Exception as e:
    print("ERR", e); sys.exit(2)
PY
}
# restart_listening UNIT PORT: restart a daemon, then whether it runs and listens on PORT
restart_listening() {
    systemctl restart "$1"; sleep 2
    systemctl is-active "$1" && ss -ltnH "sport = :$2" | grep -q . && echo "listening on $2"
}
# proxy_to_backend NAME PORT: a back end (a plain HTTP server, unconfined) on
# 127.0.0.1:PORT, and apache passing /NAME/ to it
proxy_to_backend() {
    mkdir -p "/var/tmp/$1" && echo "$1 back end ok" >"/var/tmp/$1/index.html"
    setsid python3 -m http.server "$2" --bind 127.0.0.1 --directory "/var/tmp/$1" >/dev/null 2>&1 </dev/null &
    a2enmod proxy proxy_http
    echo "ProxyPass /$1/ http://127.0.0.1:$2/" >"/etc/apache2/conf-available/$1-proxy.conf"
    a2enconf "$1-proxy" && systemctl restart apache2
    sleep 1; fetch "http://127.0.0.1:$2/"
}
# the serial console's device (ttyS0 on amd64, ttyAMA0 on arm64)
console_tty() { sed -nE 's/.*console=([^, ]+).*/\1/p' /proc/cmdline; }
# scenarios to run, in order
scenario_list() { grep -v '^#' "$P/scenarios.list" | grep -v '^$'; }
