#!/usr/bin/env bash
# End-to-end cases: the real kavrel executable run as a user would, in a private
# mount namespace where fixture trees stand over /sys/fs/selinux, /etc/selinux,
# /etc/os-release, /proc/cmdline and /usr/sbin, and with the host name of the
# machine the fixtures come from (a private UTS namespace), with stub commands
# (sudo, setenforce, semodule, dmesg, ausearch, restorecon, ps, uname) first and
# alone on PATH.
#
#   e2e.sh BINARY CASE           compare with golden/CASE.*
#   e2e.sh BINARY CASE --update  rewrite golden/CASE.* (review with git diff)
#
# Exit 77 means skipped (not root, or no mount namespaces).
set -uo pipefail

binary=$(realpath -m "$1")
case_name=$2
update=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures/real-selinux
file_contexts=$here/../fixtures/policy-file-contexts/etc/selinux/default/contexts
golden=$here/golden

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: end-to-end cases need root for their private mount namespace"
  exit 77
fi
if ! unshare --mount --uts true 2>/dev/null; then
  echo "SKIP: unshare --mount --uts is not available here"
  exit 77
fi

if [ ! -x "$binary" ]; then
  echo "SKIP: $binary is not built (make bundle builds the single executables)"
  exit 77
fi
emulated=0
if [ "$(od -An -tx1 -j18 -N2 "$binary" | tr -d ' ')" = b700 ] && [ "$(uname -m)" != aarch64 ]; then
  emulated=1
  # An AArch64 executable: the kernel must hand it (and its child) to qemu.
  if ! "$here/../../scripts/enable-binfmt" >/dev/null 2>&1; then
    echo "SKIP: cannot run AArch64 programs here (scripts/enable-binfmt failed)"
    exit 77
  fi
fi

unshare=$(command -v unshare)
hostname=$(command -v hostname)
mount=$(command -v mount)
mkdir=$(command -v mkdir)
setpriv=$(command -v setpriv)
prlimit=$(command -v prlimit)
flock=$(command -v flock)
work=$(mktemp -d /tmp/kavrel-e2e.XXXXXX)
# Whatever of a failed run is left (it carries the run's marker) ends with it.
end_leftovers() {
  local p
  for p in $(grep -lzx "KAVREL_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    kill -KILL "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap end_leftovers EXIT
[ -n "${KAVREL_E2E_KEEP:-}" ] && trap "cp -r \"\$work\" \"\$KAVREL_E2E_KEEP\"; end_leftovers" EXIT
mkdir -p "$work/bin" "$work/tools" "$work/selinuxfs" "$work/etc_selinux" "$work/cwd" "$work/sbin"
# The kernel command line and the system's program directory stand over the
# machine's own too, so that what kavrel finds there is the case's.
echo "root=/dev/vda rw console=ttyS0,115200 security=selinux selinux=1 panic=-1" >"$work/cmdline"

# --- the machine ------------------------------------------------------------

selinux_machine() {  # $1: content of enforce
  cp -r "$fixtures/sys_fs_selinux/." "$work/selinuxfs/"
  printf '%s' "$1" >"$work/selinuxfs/enforce"
  cp "$fixtures/etc_selinux/config" "$work/etc_selinux/config"
  mkdir -p "$work/etc_selinux/default/policy" "$work/etc_selinux/mls/policy" \
    "$work/etc_selinux/default/contexts/files" "$work/etc_selinux/old"
  with_selinuxfs=1
}
with_selinuxfs=0

# Tools the stubs use, so that PATH needs nothing of the host's.
for t in sh bash stty cat head tail printf sleep echo env touch; do ln -s "$(command -v $t)" "$work/tools/$t"; done

stub() {  # $1 name, stdin: the body
  { echo '#!/bin/sh'; cat; } >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

standard_stubs() {
  # -n (never prompt) is what the guardian's restore passes.
  stub sudo <<<"echo \$PPID >'$work/sudo-caller.pid'; [ \"\$1\" = -n ] && shift; exec \"\$@\""
  stub setenforce <<EOF2
echo "\$1" >>"$work/setenforce.log"
printf '%s' "\$1" >/sys/fs/selinux/enforce
EOF2
  stub semodule <<<"head -n 6 '$fixtures/commands/semodule-l.stdout'"
  stub dmesg <<<"cat '$fixtures/commands/dmesg-avc.stdout'"
  # As where the audit log holds no denial: nothing on either stream, status 1.
  stub ausearch <<<'exit 1'
  stub restorecon <<<"cat '$fixtures/commands/restorecon-nvR.stdout'; exit 1"
  stub ps <<<"head -n 4 '$fixtures/commands/ps-auxZ.stdout'; tail -n 3 '$fixtures/commands/ps-auxZ.stdout'"
  stub uname <<<"cat '$fixtures/commands/uname-a.stdout'"
}

# --- running ----------------------------------------------------------------

# For run_as: kavrel as an ordinary user (nobody), who may read and write the
# case's machine.
as_user() {
  chmod 777 "$work"  # the stubs write their logs there
  [ -e "$work/selinuxfs/enforce" ] && chmod 666 "$work/selinuxfs/enforce"
  printf '%s' "exec $setpriv --reuid=65534 --regid=65534 --clear-groups \"\$0\" \"\$@\""
}

# The mounts that make the machine, for sh -c inside the private namespace.
namespace_mounts() {
  # The node name of the fixtures' uname -a.
  local mounts="$hostname selinux-vm && $mount -t tmpfs tmpfs /sys/fs"
  if [ "$with_selinuxfs" = 1 ]; then
    mounts="$mounts && $mkdir /sys/fs/selinux && $mount --bind '$work/selinuxfs' /sys/fs/selinux"
  fi
  if [ -d /etc/selinux ]; then
    mounts="$mounts && $mount --bind '$work/etc_selinux' /etc/selinux"
  else
    mkdir -p "$work/etc_upper" "$work/etc_work"
    mounts="$mounts && $mount -t overlay overlay -o lowerdir=/etc,upperdir='$work/etc_upper',workdir='$work/etc_work' /etc"
    mounts="$mounts && $mkdir /etc/selinux && $mount --bind '$work/etc_selinux' /etc/selinux"
  fi
  mounts="$mounts && $mount --bind '$fixtures/os-release' /etc/os-release"
  mounts="$mounts && $mount --bind '$work/cmdline' /proc/cmdline && $mount --bind '$work/sbin' /usr/sbin"
  if [ -d /sbin ] && [ ! -L /sbin ]; then mounts="$mounts && $mount --bind '$work/sbin' /sbin"; fi
  # Runs take turns on a lock under /run/lock: each case has a machine and so
  # a lock of its own.
  if [ -d /run/lock ]; then mounts="$mounts && $mount -t tmpfs tmpfs /run/lock"; fi
  printf '%s' "$mounts"
}

run_kavrel() {  # arguments for kavrel; sets status; output in $work/out, $work/err
  local mounts
  mounts=$(namespace_mounts)
  # perl (always on Debian) starts kavrel and tells a death by a signal from an
  # exit status, which a shell cannot. kavrel starts a session of its own, so
  # that no terminal of the test's caller plays a part.
  rm -f "$work/pid"
  (
    cd "$work/cwd" || exit 99
    ulimit -c 0
    exec perl -e '
      my $pidfile = shift @ARGV;
      my $pid = fork() // die "fork: $!";
      if ($pid == 0) { require POSIX; POSIX::setsid(); exec { $ARGV[0] } @ARGV; exit 127 }
      open(my $f, ">", $pidfile) or die; print $f $pid; close $f;
      waitpid($pid, 0);
      my $s = $?;
      exit(($s & 127) ? 200 + ($s & 127) : $s >> 8);
    ' "$work/pid" \
      env -i PATH="$work/bin:$work/tools" HOME=/root COLUMNS=80 LANG=C.UTF-8 KAVREL_E2E_RUN="$work" \
      ${KAVREL_E2E_ENV:-} \
      "$unshare" --mount --uts --propagation private \
      "$work/tools/sh" -c "$mounts && ${run_as:-exec \"\$0\" \"\$@\"}" "$binary" "$@"
  ) >"$work/out" 2>"$work/err" </dev/null &
  runner_pid=$!
  kavrel_pid=
  for _ in $(seq 1 100); do
    [ -s "$work/pid" ] && kavrel_pid=$(cat "$work/pid") && break
    sleep 0.05
  done
  if [ -n "${on_start:-}" ]; then $on_start; fi
  wait "$runner_pid"
  status=$?
  # 200 + N: killed by signal N.
  if [ "$status" -gt 200 ]; then status="signal $((status - 200))"; fi
}

# An interactive bash with job control on a pseudo-terminal of its own, in the
# machine's namespace, driven by tests/e2e/pty_drive.py through the steps in
# $1; kavrel is $KAVREL there. Sets status (the driver's); what the terminal
# showed is in $work/pty.out, the driver's account in $work/pty.log.
run_in_pty() {
  local mounts
  mounts=$(namespace_mounts)
  (
    cd "$work/cwd" || exit 99
    ulimit -c 0
    exec /usr/bin/python3 "$here/pty_drive.py" "$work/pty.out" "$1" -- \
      env -i PATH="$work/bin:$work/tools" HOME=/root COLUMNS=80 LANG=C.UTF-8 TERM=dumb \
      PS1='$ ' KAVREL="$binary" KAVREL_E2E_RUN="$work" ${KAVREL_E2E_ENV:-} \
      "$unshare" --mount --uts --propagation private \
      "$work/tools/sh" -c "$mounts && exec \"\$0\" --norc --noprofile -i" "$work/tools/bash"
  ) >"$work/pty.log" 2>&1 </dev/null
  status=$?
}

# Outputs with the temporary directory and the clock written as placeholders.
# The document's time becomes the Unix epoch, so that a golden document stays
# one the schema accepts; a time written in any other form stays as it is, and
# so differs from the golden file.
normalize() {
  sed -e "s|$work|@WORK@|g" -e 's|^Generated: [0-9-]* [0-9:]*$|Generated: @TIME@|' \
    -e 's|^  "generated_at": "[0-9]\{4\}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z",$|  "generated_at": "1970-01-01T00:00:00Z",|'
}

# A machine whose kernel log and audit log hold the captured denials.
explain_machine() {
  selinux_machine 0
  standard_stubs
  cp -r "$file_contexts/." "$work/etc_selinux/default/contexts/"
  grep -v '^type=' "$fixtures/explain/denials.log" >"$work/kernel.log"
  grep '^type=' "$fixtures/explain/denials.log" >"$work/audit.log"
  stub dmesg <<<"cat '$work/kernel.log'"
  stub ausearch <<<"cat '$work/audit.log'"
  only="--no-proc-data --no-ps-overview --no-booleans --no-loaded-modules"
}

# The JSON document, then the console summary; a program whose libsepol reads
# no policy of $version skips.
explain_runs() {
  run_kavrel --json $only
  local newest
  newest=$(sed -n 's/.*and kavrel reads versions 15 to \([0-9]*\)".*/\1/p' "$work/out")
  if [ -n "$newest" ] && [ "$newest" -lt "$version" ]; then
    echo "SKIP: $binary reads policy versions up to $newest"
    exit 77
  fi
  check json "$work/out"
  run_kavrel $only
}

failures=0
check() {  # $1 suffix, $2 actual file
  local want="$golden/$case_name.$1"
  normalize <"$2" >"$work/actual.$1"
  if [ "$update" = --update ]; then
    cp "$work/actual.$1" "$want"
  elif ! cmp -s "$want" "$work/actual.$1"; then
    echo "FAIL: $case_name.$1 differs from the golden file:"
    diff -u "$want" "$work/actual.$1" | head -60
    failures=$((failures + 1))
  fi
}

expect() {  # $1 description, then a test command
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $case_name: $what"
    failures=$((failures + 1))
  fi
}

finish() {
  printf '%s\n' "$status" >"$work/status"
  check stdout "$work/out"
  check stderr "$work/err"
  check status "$work/status"
  if [ "$failures" -ne 0 ]; then exit 1; fi
  echo "ok: $case_name"
  exit 0
}

# Processes of the run still there (they carry its marker in their
# environment), after waiting up to three seconds for them to end.
left_running() {
  local left
  for _ in $(seq 1 60); do
    left=$(grep -lzx "KAVREL_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' ')
    [ -z "$left" ] && return 1
    sleep 0.05
  done
  for p in $left; do echo "  left running: $p $(tr '\0' ' ' </proc/$p/cmdline 2>/dev/null)"; done
  return 0
}

nothing_left() { ! left_running; }

between() { [ "$1" -le "$2" ] && [ "$2" -lt "$3" ]; }
enforce_is() { [ "$(cat "$work/selinuxfs/enforce")" = "$1" ]; }
log_is() { [ "$(cat "$work/setenforce.log" 2>/dev/null | tr '\n' ' ')" = "$1" ]; }

# --- the cases --------------------------------------------------------------

case "$case_name" in
  no-selinux)
    standard_stubs
    run_kavrel --no-proc-data
    ;;
  no-selinux-json)
    standard_stubs
    run_kavrel --json --no-proc-data --relabel-paths
    ;;
  permissive-console)
    selinux_machine 0
    standard_stubs
    run_kavrel --no-proc-data --relabel-paths
    expect "no switch was tried" log_is ""
    ;;
  permissive-json)
    selinux_machine 0
    standard_stubs
    started=$(date -u +%s)
    run_kavrel --json --no-proc-data --relabel-paths
    # The document says when it was made, in UTC, within the run.
    stamp=$(sed -n 's/^  "generated_at": "\(.*\)",$/\1/p' "$work/out")
    expect "generated_at ($stamp) is UTC and within the run" \
      between "$started" "$(date -u -d "$stamp" +%s 2>/dev/null || echo 0)" "$(($(date -u +%s) + 1))"
    expect "generated_at is written with a Z" grep -qE '^  "generated_at": "[0-9-]{10}T[0-9:]{8}Z",$' "$work/out"
    ;;
  enforcing-switch)
    selinux_machine 1
    standard_stubs
    run_kavrel --no-proc-data
    expect "switched to permissive and back" log_is "0 1 "
    expect "enforcing is back" enforce_is 1
    ;;
  enforcing-no-sudo)
    # An ordinary user without sudo: nothing privileged can run.
    selinux_machine 1
    standard_stubs
    rm "$work/bin/sudo"
    run_as=$(as_user) run_kavrel --no-proc-data --no-booleans
    expect "enforce untouched" enforce_is 1
    ;;
  root-no-sudo)
    # Root where no sudo is installed runs each privileged command itself:
    # the switch, the reads and the restore, and the guardian's restore too.
    selinux_machine 1
    standard_stubs
    rm "$work/bin/sudo"
    stub dmesg <<<": >'$work/holding'; echo \$PPID >'$work/sudo-caller.pid'; exec sleep 30"
    kill_in_window() {
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      kill -KILL "$(cat "$work/sudo-caller.pid")"
    }
    on_start=kill_in_window run_kavrel --no-proc-data --no-ps-overview --no-booleans
    for _ in $(seq 1 100); do grep -q '^kavrel: the run ended early' "$work/err" && break; sleep 0.1; done
    expect "the guardian restored with setenforce 1 ($(cat "$work/err"))" grep -qx \
      "kavrel: the run ended early; SELinux was restored to ENFORCING mode" "$work/err"
    expect "the guardian's restore ran setenforce itself" log_is "0 1 "
    expect "nothing of the run left running" nothing_left
    rm -f "$work/setenforce.log"
    standard_stubs
    rm "$work/bin/sudo"
    run_kavrel --no-proc-data --no-booleans
    expect "switched to permissive and back" log_is "0 1 "
    expect "enforcing is back" enforce_is 1
    ;;
  keep-enforcing)
    # On request the machine stays enforcing: no setenforce, no switch notice,
    # one message that says so; the reads go on as enforcing lets them.
    selinux_machine 1
    standard_stubs
    run_kavrel --no-proc-data --no-booleans --keep-enforcing
    expect "no setenforce ran" log_is ""
    expect "enforce untouched" enforce_is 1
    expect "no guardian was started" nothing_left
    ;;
  missing-tools)
    # A minimal root without procps and the policy tools: every source that
    # could not be read is listed, and a finding names the packages.
    selinux_machine 0
    standard_stubs
    rm "$work/bin/ps" "$work/bin/uname" "$work/bin/restorecon"
    run_kavrel --no-proc-data --no-booleans --relabel-paths
    ;;
  no-selinux-lock)
    # Without SELinux there is no window to share: another run's turn lock
    # held all along keeps this one waiting for nothing.
    standard_stubs
    run_as="$flock /run/lock/kavrel.lock sleep 30 & f=\$!; sleep 0.3; \"\$0\" \"\$@\"; s=\$?; kill \$f; exit \$s" \
      run_kavrel --no-proc-data --no-booleans
    expect "status 1 ($status)" [ "$status" = 1 ]
    expect "it did not wait ($(cat "$work/err"))" [ ! -s "$work/err" ]
    expect "it ran to its summary" grep -q '^SELinux present:  no$' "$work/out"
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  enforcing-restore-fails)
    selinux_machine 1
    standard_stubs
    stub setenforce <<EOF2
echo "\$1" >>"$work/setenforce.log"
[ "\$1" = 1 ] && { cat '$fixtures/commands/setenforce-as-user.stderr' >&2; exit 1; }
printf '%s' "\$1" >/sys/fs/selinux/enforce
EOF2
    run_kavrel --no-proc-data --no-booleans --no-ps-overview
    expect "left permissive after the failed restore" enforce_is 0
    ;;
  enforcing-sudo-unstartable)
    # sudo exists but cannot be started: nothing was switched, one diagnostic
    # line on standard error, status 1.
    selinux_machine 1
    standard_stubs
    chmod 0644 "$work/bin/sudo"
    run_kavrel --no-proc-data
    expect "enforce untouched" enforce_is 1
    ;;
  enforcing-json)
    # Standard output holds the document alone; the messages (the collector's
    # about a refused semodule too) go to standard error, and the document
    # tells the mode the machine is in.
    selinux_machine 1
    standard_stubs
    stub semodule <<<"cat '$fixtures/commands/semodule-l-as-user.stderr' >&2; exit 1"
    run_kavrel --json --no-proc-data
    expect "switched to permissive and back" log_is "0 1 "
    expect "standard output is one JSON document" python3 -m json.tool "$work/out" /dev/null
    ;;
  output-fails)
    # An output that cannot be written whole is a failure of the run.
    selinux_machine 0
    standard_stubs
    while read -r what args redirect; do
      run_as="exec \"\$0\" \"\$@\" $redirect" run_kavrel $args
      last=$(tail -n 1 "$work/err")
      expect "$what: status 1 ($status)" [ "$status" = 1 ]
      expect "$what: names the failure ($last)" [ "$last" = "kavrel: cannot write the output: $(
        case $redirect in *full) echo No space left on device ;; *-) echo Bad file descriptor ;;
          *) echo Broken pipe ;; esac)" ]
    done <<'CASES'
json-full --json >/dev/full
json-closed --json >&-
console-full --no-booleans >/dev/full
help-full --help >/dev/full
help-closed --help >&-
CASES
    # A reader that is gone before the document comes (uname holds the run
    # until head has ended).
    stub uname <<<"sleep 0.3; cat '$fixtures/commands/uname-a.stdout'"
    run_as="{ \"\$0\" \"\$@\"; echo \$? >'$work/piped.status'; } | head -c0" run_kavrel --json
    expect "reader left: status 1 ($(cat "$work/piped.status"))" [ "$(cat "$work/piped.status")" = 1 ]
    expect "reader left: names the failure" [ "$(tail -n 1 "$work/err")" = "kavrel: cannot write the output: Broken pipe" ]
    # Part way through a document far larger than what the writer gathers at
    # once (this machine's processes): a reader that takes its first 20,000
    # bytes and goes, and a file system that fills up.
    stub uname <<<"cat '$fixtures/commands/uname-a.stdout'"
    run_as="{ \"\$0\" \"\$@\"; echo \$? >'$work/piped.status'; } | head -c 20000 >'$work/head.out'" run_kavrel --json
    expect "reader left part way: status 1 ($(cat "$work/piped.status"))" [ "$(cat "$work/piped.status")" = 1 ]
    expect "reader left part way: it had the beginning" [ "$(head -c 20000 "$work/head.out" | head -n 2)" = "$(printf '{\n  "present": true,')" ]
    expect "reader left part way: names the failure" [ "$(tail -n 1 "$work/err")" = "kavrel: cannot write the output: Broken pipe" ]
    mkdir -p "$work/small"
    run_as="$mount -t tmpfs -o size=100k tmpfs '$work/small' && { \"\$0\" \"\$@\" >'$work/small/out'; s=\$?; cat '$work/small/out' >'$work/small.out'; exit \$s; }" run_kavrel --json
    expect "disk full part way: status 1 ($status)" [ "$status" = 1 ]
    expect "disk full part way: the beginning was written" [ -s "$work/small.out" ]
    expect "disk full part way: names the failure" [ "$(tail -n 1 "$work/err")" = "kavrel: cannot write the output: No space left on device" ]
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  export-ok)
    selinux_machine 0
    standard_stubs
    run_kavrel --no-proc-data --export report.txt --json
    check report "$work/cwd/report.txt"
    ;;
  export-fail)
    standard_stubs
    run_kavrel --no-proc-data --export missing/report.txt
    ;;
  export-empty)
    # An empty file name is no export: both spellings give the console output.
    standard_stubs
    run_kavrel --no-proc-data --export=
    cp "$work/out" "$work/out.equals"
    run_kavrel --no-proc-data --export ""
    expect "--export= and --export \"\" print the same" cmp -s "$work/out" "$work/out.equals"
    expect "no file was written" [ -z "$(ls -A "$work/cwd")" ]
    ;;
  undecodable-names)
    # Entry names that are not UTF-8 (a boolean file, a policy directory) are
    # the same text, with U+FFFD, in the JSON document, the report and the summary.
    printf 0 >"$work/selinuxfs/enforce"
    mkdir -p "$work/selinuxfs/booleans" "$work/etc_selinux/pol"$'\xe9'"/policy"
    printf '1 1' >"$work/selinuxfs/booleans/zz_name"$'\xff'
    printf '0 1' >"$work/selinuxfs/booleans/deny_ptrace"
    cp "$fixtures/etc_selinux/config" "$work/etc_selinux/config"
    with_selinuxfs=1
    standard_stubs
    only_names="--no-proc-data --no-ps-overview --no-avc-stats --no-loaded-modules --no-avc-denials"
    run_kavrel --json $only_names
    check json "$work/out"
    run_kavrel --export report.txt $only_names
    check report "$work/cwd/report.txt"
    run_kavrel $only_names
    ;;
  no-extended)
    selinux_machine 0
    standard_stubs
    run_kavrel --no-proc-data --no-avc-stats --no-loaded-modules --no-policy-enforcement \
      --no-alternative-policies --no-policy-type --no-avc-denials
    ;;
  audit-daemon)
    # The audit daemon holds the new denials; the kernel log only two older
    # records, which the daemon also holds: those count once, and first.
    selinux_machine 0
    standard_stubs
    head -n 2 "$fixtures/commands/dmesg-avc-with-auditd.stdout" >"$work/kernel.log"
    { sed -e 's/^.*audit: type=1400 /type=AVC msg=/' -e 's/$/\x1d/' "$work/kernel.log"
      cat "$fixtures/commands/ausearch-m-avc-raw-ts-boot.stdout"; } >"$work/audit.log"
    stub dmesg <<<"cat '$work/kernel.log'"
    stub ausearch <<EOF2
[ "\$*" = '-m AVC,USER_AVC --raw -ts boot' ] || exit 9
cat '$work/audit.log'
EOF2
    run_kavrel --no-proc-data --no-ps-overview --no-booleans --no-loaded-modules
    ;;
  explain-policy)
    # The denials of a real machine explained from its policy, which stands
    # where the kernel shows the loaded one, with the file contexts of the
    # same distribution's policy: the groups and their remedies in all three
    # outputs.
    explain_machine
    cp "$fixtures/explain/policy.33" "$work/selinuxfs/policy"
    run_kavrel --json $only
    check json "$work/out"
    run_kavrel --export report.txt $only
    check report "$work/cwd/report.txt"
    run_kavrel $only
    ;;
  remedies)
    # Everyday mistakes, logged as the kernel logs them, remedied from the
    # captured policy and its distribution's file contexts: a relabel, a
    # custom tree, a port label, the boolean where no port type fits, a
    # local module, and nothing for a constraint no relabel lifts.
    selinux_machine 0
    standard_stubs
    cp "$fixtures/explain/policy.33" "$work/selinuxfs/policy"
    cp -r "$file_contexts/." "$work/etc_selinux/default/contexts/"
    line() { # PERMS FIELDS SOURCE TARGET CLASS
      echo "type=AVC msg=audit(1798628895.980:50): avc:  denied  { $1 } for  pid=747 comm=\"cat\"" \
        "$2 dev=\"vda\" ino=9879 scontext=$3 tcontext=$4 tclass=$5 permissive=1"
    }
    httpd=system_u:system_r:httpd_t:s0
    { line read 'path="/var/www/html/about.html"' $httpd unconfined_u:object_r:user_home_t:s0 file
      line read 'path="/srv/site/index.html"' $httpd system_u:object_r:var_t:s0 file
      line read 'path="/etc/fstab"' system_u:system_r:mount_t:s0 \
        unconfined_u:object_r:user_tmp_t:s0 file
      line name_bind src=2222 system_u:system_r:sshd_t:s0 system_u:object_r:unreserved_port_t:s0 \
        tcp_socket
      line name_connect dest=12345 $httpd system_u:object_r:unreserved_port_t:s0 tcp_socket
      line read 'path="/etc/shadow"' $httpd system_u:object_r:shadow_t:s0 file
      line read 'path="/home/tester/ubac.txt"' staff_u:staff_r:staff_t:s0 \
        user_u:object_r:user_home_t:s0 file
    } >"$work/audit.log"
    : >"$work/kernel.log"
    stub dmesg <<<"cat '$work/kernel.log'"
    stub ausearch <<<"cat '$work/audit.log'"
    only="--no-proc-data --no-ps-overview --no-booleans --no-loaded-modules"
    run_kavrel --json $only
    check json "$work/out"
    run_kavrel $only
    ;;
  explain-policy-34 | explain-policy-35 | explain-condxperm)
    # The captured policy written again as version 34 and 35, and as 34 with a
    # conditional allowxperm rule, as the loaded policy at its own version:
    # the groups of version 33, and with the boolean of the conditional rule
    # one of them turns `boolean`.
    case $case_name in
      explain-policy-34) file=policy.34 version=34 ;;
      explain-policy-35) file=policy.35 version=35 ;;
      explain-condxperm) file=policy.34-condxperm version=34 ;;
    esac
    explain_machine
    xz -dc "$fixtures/policy-versions/$file.xz" >"$work/selinuxfs/policy"
    printf '%s' "$version" >"$work/selinuxfs/policyvers"
    explain_runs
    ;;
  explain-xperm)
    # Unconditional allowxperm rules: the terminal's ioctl passes as a
    # permission but not as a command, and udev_t's needs both rules.
    explain_machine
    xz -dc "$here/../fixtures/policies/policy-xperm.33.xz" >"$work/selinuxfs/policy"
    version=33
    explain_runs
    run_kavrel --export report.txt $only
    check report "$work/cwd/report.txt"
    ;;
  explain-disk-34)
    # Only policy.34 on disk, the kernel at 33 and the loaded policy out of
    # reach (Debian 13, RHEL 10 on their 6.12 kernels): the loader loads that
    # file downgraded, and so it explains.
    explain_machine
    stub sudo <<EOF2
[ "\$1" = cat ] && { cat '$fixtures/commands/sudo-n-without-rights.stderr' >&2; exit 1; }
exec "\$@"
EOF2
    xz -dc "$fixtures/policy-versions/policy.34.xz" >"$work/etc_selinux/default/policy/policy.34"
    # The booleans in force count, not those stored in the file.
    printf '1 1' >"$work/selinuxfs/booleans/httpd_read_user_content"
    run_kavrel --json $only
    expect "a boolean set since boot allows one group now" \
      [ "$(grep -c '"verdict": "allowed_now"' "$work/out")" = 1 ]
    rm "$work/selinuxfs/booleans/httpd_read_user_content"
    version=34
    explain_runs
    ;;
  explain-policy-too-new)
    # A version later than any libsepol knows yet: a clear reason.
    explain_machine
    { head -c 16 "$fixtures/explain/policy.33"; printf '\143\0\0\0'; tail -c +21 "$fixtures/explain/policy.33"; } \
      >"$work/selinuxfs/policy"
    run_kavrel --json $only
    check json "$work/out"
    run_kavrel $only
    ;;
  explain-no-policy)
    # Nowhere a policy to read: sudo asks for a password it cannot get and
    # the configured policy's directory is empty. The groups say why.
    selinux_machine 0
    standard_stubs
    stub sudo <<EOF2
[ "\$1" = cat ] && { cat '$fixtures/commands/sudo-n-without-rights.stderr' >&2; exit 1; }
exec "\$@"
EOF2
    run_kavrel --no-proc-data --no-ps-overview --no-booleans --no-avc-explanations
    expect "--no-avc-explanations: not explained, and why" grep -qx \
      "  Not explained: explanations were turned off (--no-avc-explanations)" "$work/out"
    run_kavrel --no-proc-data --no-ps-overview --no-booleans
    ;;
  proc-data)
    # Real /proc: the details vary, so only their presence is checked.
    selinux_machine 0
    standard_stubs
    run_kavrel --no-ps-overview --no-booleans
    expect "status 0" [ "$status" = 0 ]
    expect "the init process is listed" grep -q '^    PID 1: ' "$work/out"
    expect "its context comes from ps" grep -q '^      SELinux context: system_u:system_r:init_t:s0$' "$work/out"
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  interrupt)
    # SIGINT while switched: enforcing is restored, then kavrel dies of SIGINT.
    selinux_machine 1
    standard_stubs
    stub dmesg <<<'exec sleep 8'
    send_interrupt() {
      for _ in $(seq 1 100); do
        [ -s "$work/setenforce.log" ] && break
        sleep 0.1
      done
      sleep 0.5
      kill -INT "$kavrel_pid"
    }
    on_start=send_interrupt
    run_kavrel --no-proc-data
    expect "died of SIGINT ($status)" [ "$status" = "signal 2" ]
    expect "enforcing is back" enforce_is 1
    expect "switched and restored once" log_is "0 1 "
    ;;
  window-ends)
    # Ways a run ends while it holds the machine permissive: each leaves it
    # enforcing (unless sudo cannot restore without asking, which the
    # guardian then says) and leaves no process of the run behind. The run is held in
    # the window by dmesg; sudo's caller is kavrel itself, the single
    # executables' launcher being its parent.
    hold_and() {  # $1: signal for kavrel once dmesg holds the run
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      kill -"$1" "$(cat "$work/sudo-caller.pid")"
    }
    # SIGTERM to the guardian (as `killall` or a supervisor's SIGTERM to every
    # process of the run sends it), then the run dies: the guardian, known in
    # ps by a name of its own, shrugged the SIGTERM off and still restores.
    term_guardian_then_kill() {
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      local p guardians=0
      for p in $(grep -lzx "KAVREL_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        [ "$(cat /proc/$p/comm 2>/dev/null)" = kavrel-guardian ] || continue
        # Under qemu-user the kernel shows qemu's own command line.
        if [ "$emulated" = 1 ] || [ "$(tr '\0' ' ' </proc/$p/cmdline 2>/dev/null)" = "kavrel-guardian " ]; then
          guardians=$((guardians + 1))
        fi
        kill -TERM "$p"
      done
      echo "$guardians" >"$work/guardians"
      sleep 0.2
      kill -KILL "$(cat "$work/sudo-caller.pid")"
    }
    # The guardian stopped (SIGSTOP) in the window, then SIGTERM to the run:
    # the run restores, waits for the guardian a bounded time, ends it and
    # ends by the SIGTERM.
    stop_guardian_then_term() {
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      local p
      for p in $(grep -lzx "KAVREL_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        [ "$(cat /proc/$p/comm 2>/dev/null)" = kavrel-guardian ] && kill -STOP "$p"
      done
      sleep 0.2
      kill -TERM "$(cat "$work/sudo-caller.pid")"
    }
    # The user's process count at its limit for 4 seconds from the moment
    # dmesg holds the run: the run's and the guardian's limit is set (by the
    # user, as root here may not) below what the user has running, so every
    # fork they try meanwhile is refused with EAGAIN; then it is lifted.
    # $1: kill the run (SIGKILL) meanwhile.
    processes_at_limit() {
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      local run p guardian= soft
      run=$(cat "$work/sudo-caller.pid")
      for p in $(grep -lzx "KAVREL_E2E_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        [ "$(cat /proc/$p/comm 2>/dev/null)" = kavrel-guardian ] && guardian=$p
      done
      soft=$(awk '/^Max processes/ {print $3}' "/proc/$run/limits")
      for p in $run $guardian; do "$setpriv" --reuid=65534 --regid=65534 --clear-groups "$prlimit" --pid "$p" --nproc=1:; done
      : >"$work/limited"
      [ "${1:-}" = kill ] && kill -KILL "$run"
      sleep 4
      for p in $run $guardian; do
        "$setpriv" --reuid=65534 --regid=65534 --clear-groups "$prlimit" --pid "$p" --nproc="$soft": 2>/dev/null
      done
    }
    forking_sudo() {  # sudo runs its command as a child that shrugs off SIGTERM
      stub sudo <<<"echo \$PPID >'$work/sudo-caller.pid'; [ \"\$1\" = -n ] && shift; \"\$@\" & wait \$!"
      stub dmesg <<<"trap '' TERM; : >'$work/holding'; while :; do sleep 1; done"
    }
    # A sanitizer build would report the SIGSEGV itself and exit 1.
    export KAVREL_E2E_ENV=ASAN_OPTIONS=handle_segv=0
    # restorer: who switches back (the run itself, the guardian, or nobody,
    # as the switch was stopped before it took effect); log: setenforce calls.
    while read -r way stubs signal want restorer log; do
      [ -n "${KAVREL_E2E_WAY:-}" ] && [ "$way" != "$KAVREL_E2E_WAY" ] && continue
      selinux_machine 1
      standard_stubs
      rm -f "$work/setenforce.log" "$work/holding" "$work/piped.status" "$work/limited" \
        "$work/sudo-caller.pid"
      stub dmesg <<<": >'$work/holding'; exec sleep 30"
      run_as= on_start=
      case $stubs in
        forking) forking_sudo ;;
        slow-switch) # the reader of the output, gone after the first four lines,
          # has left once the switch is made
          stub setenforce <<EOF2
echo "\$1" >>"$work/setenforce.log"; sleep 0.3; printf '%s' "\$1" >/sys/fs/selinux/enforce
EOF2
          ;;
        no-cached-rights) # sudo -n cannot work without asking
          stub sudo <<<"echo \$PPID >'$work/sudo-caller.pid'; [ \"\$1\" = -n ] && { cat '$fixtures/commands/sudo-n-without-rights.stderr' >&2; exit 1; }; exec \"\$@\""
          ;;
        user-then-go) # an ordinary user's run that goes on to its restore once
          # its limit is set
          stub dmesg <<<": >'$work/holding'; until [ -e '$work/limited' ]; do :; done; exec cat '$fixtures/commands/dmesg-avc.stdout'"
          run_as=$(as_user)
          ;;
        user) run_as=$(as_user) ;;
        held-switch) # setenforce 0 holds the run before it takes effect
          stub setenforce <<EOF2
echo "\$1" >>"$work/setenforce.log"; [ "\$1" = 0 ] && { : >'$work/holding'; sleep 30; }
printf '%s' "\$1" >/sys/fs/selinux/enforce
EOF2
          ;;
      esac
      case $signal in
        pipe) run_as="{ \"\$0\" \"\$@\"; echo \$? >'$work/piped.status'; } | head -n 4 >/dev/null" ;;
        chld) run_as="exec env --ignore-signal=CHLD \"\$0\" \"\$@\"" ;;
        term-guardian-then-kill) hold() { term_guardian_then_kill; }; on_start=hold ;;
        stop-guardian-then-term) hold() { stop_guardian_then_term; }; on_start=hold ;;
        nproc) hold() { processes_at_limit; }; on_start=hold ;;
        nproc-kill) hold() { processes_at_limit kill; }; on_start=hold ;;
        *) hold() { hold_and "$signal"; }; on_start=hold ;;
      esac
      [ "$signal" = chld ] && stub dmesg <<<"cat '$fixtures/commands/dmesg-avc.stdout'"
      run_kavrel --no-proc-data --no-ps-overview --no-booleans
      on_start=
      [ -e "$work/piped.status" ] && status=$(cat "$work/piped.status")
      if [ "$signal" = term-guardian-then-kill ]; then
        expect "$way: one guardian, named so in comm and in its command line" [ "$(cat "$work/guardians")" = 1 ]
      fi
      expect "$way: ended with $want ($status)" [ "$status" = "${want//_/ }" ]
      expect "$way: nothing of the run left running" nothing_left
      if [ "$restorer" = guardian-fails ]; then
        expect "$way: still permissive" enforce_is 0
      else
        expect "$way: enforcing afterwards" enforce_is 1
      fi
      expect "$way: setenforce ${log//_/ } ($(tr "\n" " " <"$work/setenforce.log"))" log_is "${log//_/ } "
      # qemu-user reports a guest's death by a core-dumping signal itself.
      others=$(grep -v -e '^qemu: uncaught target signal' -e '^kavrel: the run ended early' "$work/err")
      expect "$way: nothing else on standard error ($others)" [ -z "$others" ]
      guardian_said=$(grep -c '^kavrel: the run ended early' "$work/err")
      case $restorer in
        guardian)
          expect "$way: the guardian restored" grep -qx "kavrel: the run ended early; SELinux was restored to ENFORCING mode" "$work/err"
          ;;
        guardian-fails)
          expect "$way: the guardian said it could not restore" grep -qx "kavrel: the run ended early and SELinux could not be restored to ENFORCING mode (sudo -n setenforce 1 failed); it is left PERMISSIVE" "$work/err"
          ;;
        run)
          # The closed pipe was the output, so only the log shows this one.
          [ "$signal" = pipe ] || expect "$way: restored in the run itself" grep -q "Restored to ENFORCING mode" "$work/out"
          expect "$way: the guardian stood aside" [ "$guardian_said" = 0 ]
          ;;
        nobody)
          expect "$way: no restore message" [ -z "$(grep Restor "$work/out")" ]
          expect "$way: the guardian stood aside" [ "$guardian_said" = 0 ]
          ;;
      esac
    done <<'WAYS'
closed-pipe slow-switch pipe 141 run 0_1
sigquit plain QUIT signal_3 run 0_1
sigkill plain KILL signal_9 guardian 0_1
sigsegv plain SEGV signal_11 guardian 0_1
sigabrt plain ABRT signal_6 guardian 0_1
sigchld-ignored plain chld 0 run 0_1
forking-sudo-term forking TERM signal_15 run 0_1
forking-sudo-kill forking KILL signal_9 guardian 0_1
sigkill-no-cached-rights no-cached-rights KILL signal_9 guardian-fails 0
term-guardian-then-kill plain term-guardian-then-kill signal_9 guardian 0_1
sigterm-in-switch held-switch TERM signal_15 nobody 0
sigkill-in-switch held-switch KILL signal_9 nobody 0
stopped-guardian plain stop-guardian-then-term signal_15 run 0_1
restore-fork-refused user-then-go nproc 0 run 0_1
guardian-fork-refused user nproc-kill signal_9 guardian 0_1
WAYS
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  launcher-killed)
    # The single executable's own process (the pid a user or a supervisor
    # sees) killed while the program holds the machine permissive: the program
    # hears of it at once and ends as if interrupted, restoring first, and a
    # few seconds later neither a process of the run nor a bundle directory is
    # left.
    if ! readelf -SW "$binary" 2>/dev/null | grep -q '[.]zarlo[.]archive'; then
      echo "SKIP: $binary is not a single executable"
      exit 77
    fi
    mkdir "$work/tmp"
    export KAVREL_E2E_ENV="TMPDIR=$work/tmp"
    for signal in KILL SEGV ABRT; do
      selinux_machine 1
      standard_stubs
      rm -f "$work/setenforce.log" "$work/holding"
      stub dmesg <<<": >'$work/holding'; exec sleep 30"
      kill_launcher() {
        for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
        kill -"$signal" "$kavrel_pid"
      }
      on_start=kill_launcher
      run_kavrel --no-proc-data --no-ps-overview --no-booleans
      on_start=
      expect "$signal: the launcher died of it ($status)" [ "$status" = "signal $(kill -l "$signal")" ]
      expect "$signal: nothing of the run left running" nothing_left
      expect "$signal: enforcing afterwards" enforce_is 1
      expect "$signal: setenforce 0 1 ($(tr "\n" " " <"$work/setenforce.log"))" log_is "0 1 "
      expect "$signal: restored in the run itself" grep -q "Restored to ENFORCING mode" "$work/out"
      expect "$signal: the guardian stood aside" [ -z "$(grep '^kavrel: the run ended early' "$work/err")" ]
      expect "$signal: no bundle directory left ($(ls -A "$work/tmp" | tr "\n" " "))" \
        [ -z "$(ls -A "$work/tmp")" ]
    done
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  stdin-pipe)
    # kavrel's standard input an open pipe (cron, ssh, a while-read loop):
    # ausearch, which reads such a pipe in place of the logs, still reads the
    # audit log, as every command gets /dev/null.
    selinux_machine 0
    standard_stubs
    stub dmesg <<<'exit 1'
    stub ausearch <<EOF2
[ -p /dev/stdin ] && exec cat
cat '$fixtures/commands/ausearch-m-avc-raw-ts-boot.stdout'
EOF2
    mkfifo "$work/fifo"
    run_as="exec 9<>'$work/fifo'; exec \"\$0\" \"\$@\" <'$work/fifo'" \
      run_kavrel --json --no-proc-data --no-ps-overview --no-booleans --no-loaded-modules
    expect "status 0 ($status)" [ "$status" = 0 ]
    expect "the audit log's denials are listed" \
      python3 -c 'import json, sys; sys.exit(not json.load(open(sys.argv[1]))["selinux_status"]["avc_denials"])' "$work/out"
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  off-window)
    # Off the window a signal that ends the run ends the running command's
    # whole group first: nothing of it runs on, without a time limit, under
    # init.
    selinux_machine 0
    standard_stubs
    stub restorecon <<<": >'$work/holding'; exec sleep 30"
    for sig in TERM INT HUP QUIT; do
      rm -f "$work/holding"
      hold() {
        for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
        kill -"$sig" "$(cat "$work/sudo-caller.pid")"
      }
      on_start=hold
      start=$(date +%s)
      run_kavrel --no-proc-data --no-ps-overview --no-booleans --relabel-paths
      on_start=
      want=$(kill -l "$sig")
      expect "$sig: ended by it ($status)" [ "$status" = "signal $want" ]
      expect "$sig: ended soon" [ $(($(date +%s) - start)) -lt 10 ]
      expect "$sig: nothing of the run left running" nothing_left
    done
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  findings-*)
    # Each machine state gives exactly the findings its data shows, the same in
    # all three outputs, and its document passes the schema. A row: the case,
    # kavrel's options ("-": none beyond --no-proc-data), the statuses of the
    # JSON, console and export runs, and the finding ids in order ("-": none).
    # The golden file holds each output's findings section.
    row=$(awk -v c="${case_name#findings-}" '$1 == c' <<'CASES'
clean                 --fail-on=info                0,0,0 -
not-active            -                             1,1,0 selinux-not-active
cmdline-disabled      -                             1,1,0 selinux-not-active,kernel-cmdline
permissive            --fail-on=high                3,3,3 mode-permissive,config-drift
cmdline-permissive    -                             0,0,0 kernel-cmdline,mode-permissive,config-drift
configured-permissive --fail-on=high                0,0,0 config-drift
configured-disabled   -                             0,0,0 config-disabled
policy-missing        -                             0,0,0 policy-missing
processes             -                             0,0,0 unconfined-daemons,unlabeled-processes
booleans              --fail-on=low                 3,3,3 booleans-not-persistent
boolean-lost          -                             0,0,0 booleans-not-persistent
denials               -                             0,0,0 denials
permissive-domain     --fail-on=medium              3,3,3 permissive-domains
denials-unexplained   --no-avc-explanations,--fail-on=low 0,0,0 denials
relabel               --relabel-paths               0,0,0 relabel-needed
sections-skipped      --no-ps-overview,--no-booleans 0,0,0 -
reads-refused         --fail-on=medium              3,3,3 reads-refused
troubleshooting       -                             0,0,0 troubleshooting-daemons
CASES
)
    [ -n "$row" ] || { echo "unknown case: $case_name" >&2; exit 2; }
    read -r _ options statuses want <<<"$row"
    options=${options//,/ }
    [ "$options" = - ] && options=

    # The clean machine: enforcing as configured, SELinux chosen on the command
    # line, its policy loaded and on disk, every read allowed, no denial, no
    # process or boolean out of place.
    selinux_machine 1
    sed -i 's/^SELINUX=.*/SELINUX=enforcing/' "$work/etc_selinux/config"
    cp "$fixtures/explain/policy.33" "$work/selinuxfs/policy"
    cp "$fixtures/explain/policy.33" "$work/etc_selinux/default/policy/policy.33"
    standard_stubs
    stub dmesg <<<"echo '[    0.000000] Linux version 6.1.0-27-amd64'"
    # httpd_t denied a port a boolean opens, and /etc/shadow, which no rule opens.
    denials() {
      sed -n -e '/unreserved_port_t/p' -e '/tcontext=system_u:object_r:shadow_t/p' \
        "$fixtures/explain/denials.log" >"$work/audit.log"
      stub ausearch <<<"cat '$work/audit.log'"
    }
    config_mode() { sed -i "s/^SELINUX=.*/SELINUX=$1/" "$work/etc_selinux/config"; }
    no_selinuxfs() { rm -rf "$work/selinuxfs"/*; with_selinuxfs=0; }
    case ${case_name#findings-} in
      not-active) no_selinuxfs ;;
      cmdline-disabled)
        no_selinuxfs
        echo "root=/dev/vda rw console=ttyS0,115200 security=selinux selinux=0" >"$work/cmdline"
        ;;
      permissive) printf 0 >"$work/selinuxfs/enforce" ;;
      cmdline-permissive)
        printf 0 >"$work/selinuxfs/enforce"
        echo "root=/dev/vda rw security=selinux selinux=1 enforcing=0 quiet" >"$work/cmdline"
        ;;
      configured-permissive) config_mode permissive ;;
      configured-disabled) config_mode disabled ;;
      policy-missing) rm -r "$work/etc_selinux/default/policy" ;;
      processes | sections-skipped)
        # A vendor agent and an init script left unconfined; a process whose
        # type left the policy, and one started before the policy was loaded.
        cat >"$work/ps.out" <<'PS'
LABEL                           USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND
system_u:system_r:init_t:s0     root           1 10.0  1.8  54128 36316 ?        Ss   04:04   0:06 /sbin/init
system_u:system_r:kernel_t:s0   root           2  0.0  0.0      0     0 ?        S    04:04   0:00 [kthreadd]
system_u:system_r:kernel_t:s0   root         155  0.0  0.0   4000   900 ?        S    04:04   0:00 /usr/lib/early-helper
system_u:system_r:unconfined_service_t:s0 root 612 0.0 0.1 10000 2000 ?       Ssl  04:04   0:00 /opt/vendor/bin/agent --daemon
system_u:system_r:initrc_t:s0   root         640  0.0  0.1   5000  1000 ?        Ss   04:04   0:00 /bin/sh /etc/init.d/legacy start
system_u:system_r:unlabeled_t:s0 root        700  0.0  0.0   3000   800 ?        S    04:04   0:00 /usr/bin/orphan
PS
        stub ps <<<"cat '$work/ps.out'"
        [ "$case_name" = findings-sections-skipped ] && printf '0 1' >"$work/selinuxfs/booleans/allow_execmem"
        ;;
      booleans) printf '0 1' >"$work/selinuxfs/booleans/allow_execmem" ;;
      boolean-lost) printf '1 1' >"$work/selinuxfs/booleans/httpd_can_network_connect" ;;
      denials | denials-unexplained) denials ;;
      permissive-domain)
        # The loaded policy after `semanage permissive -a dhcpc_t`, and its module.
        xz -dc "$fixtures/explain/policy-permissive-dhcpc_t.33.xz" >"$work/selinuxfs/policy"
        stub semodule <<<"head -n 6 '$fixtures/commands/semodule-l.stdout'; echo permissive_dhcpc_t"
        ;;
      reads-refused)
        # No password for the reads, ausearch not installed (which hides nothing).
        stub sudo <<EOF2
[ "\$1" = -n ] && shift
case \$1 in
  semodule | dmesg) cat '$fixtures/commands/sudo-n-without-rights.stderr' >&2; exit 1 ;;
  ausearch) echo "sudo: ausearch: command not found" >&2; exit 1 ;;
esac
exec "\$@"
EOF2
        ;;
      troubleshooting) : >"$work/sbin/mcstransd" ;;
    esac

    ids_of() {  # the finding ids an output lists, comma-separated ("-": none)
      local got
      case $1 in
        json) got=$(/usr/bin/python3 -c 'import json, sys
print(",".join(f["id"] for f in json.load(open(sys.argv[1]))["findings"]))' "$2") ;;
        *) got=$(sed -n 's/^  \[[a-z]*\] \([a-z-]*\): .*/\1/p' "$2" | paste -sd,) ;;
      esac
      echo "${got:--}"
    }
    : >"$work/findings.txt"
    got_statuses=
    for output in json console export; do
      case $output in
        json) run_kavrel --json --no-proc-data $options; cp "$work/out" "$work/doc.json" ;;
        console) run_kavrel --no-proc-data $options ;;
        export) run_kavrel --export report.txt --no-proc-data $options ;;
      esac
      got_statuses=$got_statuses${got_statuses:+,}$status
      echo "== $output" >>"$work/findings.txt"
      case $output in
        json)
          sed -n '/^  "findings": /,$p' "$work/doc.json" >"$work/section"
          # Debian's Python, which has python3-jsonschema.
          expect "the document passes the schema" /usr/bin/python3 -c 'import json, sys, jsonschema
error = jsonschema.exceptions.best_match(jsonschema.Draft202012Validator(
    json.load(open(sys.argv[1]))).iter_errors(json.load(open(sys.argv[2]))))
sys.exit(error and print(list(error.absolute_path), error.message) or error is not None)' \
            "$here/../../docs/report.schema.json" "$work/doc.json"
          expect "json lists $want ($(ids_of json "$work/doc.json"))" [ "$(ids_of json "$work/doc.json")" = "$want" ]
          ;;
        console) sed -n '/^Findings: /,$p' "$work/out" >"$work/section" ;;
        export) sed -n '/^FINDINGS$/,/^=\{80\}$/p' "$work/cwd/report.txt" | sed '$d' >"$work/section" ;;
      esac
      [ "$output" = json ] || expect "$output lists $want ($(ids_of text "$work/section"))" [ "$(ids_of text "$work/section")" = "$want" ]
      cat "$work/section" >>"$work/findings.txt"
    done
    expect "statuses $statuses ($got_statuses)" [ "$got_statuses" = "$statuses" ]
    check txt "$work/findings.txt"

    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  two-runs)
    # Two runs on one machine at once take turns: the second waits for the
    # first to have restored and then reads the machine's own mode,
    # enforcing, and makes its own window.
    selinux_machine 1
    standard_stubs
    stub dmesg <<<": >'$work/holding'; sleep 1.5; cat '$fixtures/commands/dmesg-avc.stdout'"
    only="--json --no-proc-data --no-ps-overview --no-booleans --no-loaded-modules"
    # The second starts once the first is in its window.
    run_as="\"\$0\" \"\$@\" >'$work/first.out' 2>'$work/first.err' &
      until [ -e '$work/holding' ]; do sleep 0.05; done; \"\$0\" \"\$@\"; s=\$?; wait; exit \$s" \
      run_kavrel $only
    expect "status 0 ($status)" [ "$status" = 0 ]
    expect "the windows came one after the other" log_is "0 1 0 1 "
    for doc in "$work/first.out" "$work/out"; do
      expect "$doc reads enforcing" \
        python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["current_mode"] != "enforcing")' "$doc"
    done
    expect "the second said that it waited" grep -q "^kavrel: another kavrel run on this machine holds /run/lock/kavrel.lock; waiting up to 180 seconds" "$work/err"
    expect "enforcing afterwards" enforce_is 1

    # Any local user may put a link at the lock's path in the world-writable
    # /run/lock while the first run is in its window. The second finds the
    # lock unusable: it says why, does not switch, and reports the permissive
    # mode it read as one it cannot trust (mode-unverified), not as the
    # machine's (mode-permissive).
    rm -f "$work/holding" "$work/setenforce.log"
    rm_=$(command -v rm) ln_=$(command -v ln)
    run_as="\"\$0\" \"\$@\" >'$work/first.out' 2>'$work/first.err' &
      until [ -e '$work/holding' ]; do sleep 0.05; done
      $rm_ -f /run/lock/kavrel.lock && $ln_ -s /nonexistent /run/lock/kavrel.lock
      \"\$0\" \"\$@\"; s=\$?; wait; exit \$s" \
      run_kavrel $only
    expect "planted link: status 0 ($status)" [ "$status" = 0 ]
    expect "planted link: only the first switched" log_is "0 1 "
    expect "planted link: the second says why" grep -qx "kavrel: the turn lock /run/lock/kavrel.lock cannot be used: it is a symbolic link; going on without switching SELinux (the mode read may be another run's permissive window)" "$work/err"
    expect "planted link: the second reports the mode it cannot trust as such" python3 -c 'import json, sys
d = json.load(open(sys.argv[1])); ids = [f["id"] for f in d["findings"]]
sys.exit(not ("mode-unverified" in ids and "mode-permissive" not in ids))' "$work/out"
    expect "planted link: enforcing afterwards" enforce_is 1
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  time-limits)
    # Where no one can type a password (no terminal) the switch has a time
    # limit, and so has the guardian's restore: a sudo that hangs (a directory
    # service) keeps neither the run nor the guardian for good.
    selinux_machine 1
    standard_stubs
    stub sudo <<<"echo \$PPID >'$work/sudo-caller.pid'; [ \"\$1\" = setenforce ] && [ \"\$2\" = 0 ] && exec sleep 120; exec \"\$@\""
    start=$(date +%s)
    run_kavrel --no-proc-data --no-ps-overview --no-booleans
    took=$(($(date +%s) - start))
    expect "the switch gave up after 30 s ($took s)" between 30 "$took" 60
    expect "it counts as failed" grep -q "Failed to switch to PERMISSIVE mode" "$work/out"
    expect "status 0 ($status)" [ "$status" = 0 ]
    expect "nothing of the run left running" nothing_left

    # The guardian: kavrel killed in the window, sudo -n hanging.
    standard_stubs
    rm -f "$work/holding"
    stub sudo <<<"echo \$PPID >'$work/sudo-caller.pid'; [ \"\$1\" = -n ] && exec sleep 120; exec \"\$@\""
    stub dmesg <<<": >'$work/holding'; exec sleep 60"
    kill_in_window() {
      for _ in $(seq 1 200); do [ -e "$work/holding" ] && break; sleep 0.05; done
      kill -KILL "$(cat "$work/sudo-caller.pid")"
    }
    on_start=kill_in_window
    run_kavrel --no-proc-data --no-ps-overview --no-booleans
    on_start=
    start=$(date +%s)
    for _ in $(seq 1 900); do grep -q '^kavrel: the run ended early' "$work/err" && break; sleep 0.1; done
    took=$(($(date +%s) - start))
    expect "the guardian gave up after 30 s ($took s)" between 25 "$took" 60
    expect "and said so" grep -qx "kavrel: the run ended early and SELinux could not be restored to ENFORCING mode (sudo -n setenforce 1 did not end within 30 seconds); it is left PERMISSIVE" "$work/err"
    expect "still permissive" enforce_is 0
    expect "nothing of the run left running" nothing_left
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  password-once)
    # At a terminal, on a permissive machine (no switch asks first): the sudo
    # password is asked for once, up front, and a person who takes 7 seconds
    # to type it still gets every privileged section, each command finding
    # it cached. sudo here caches as the real one does.
    selinux_machine 0
    standard_stubs
    { echo "#!$work/tools/bash"; cat; } >"$work/bin/sudo" <<EOF2
cached='$work/sudo-cached'
ask() {
  echo "\$*" >>'$work/prompts'
  stty sane -echo </dev/tty; printf '[sudo] password for root: ' >/dev/tty
  IFS= read -r pw </dev/tty; stty echo </dev/tty; printf '\\n' >/dev/tty
  [ "\$pw" = secret ] || { echo 'sudo: 1 incorrect password attempt' >&2; exit 1; }
  : >"\$cached"
}
case \$1 in
  -n) shift; [ -e "\$cached" ] || { echo 'sudo: a password is required' >&2; exit 1; } ;;
  -v) ask "\$@"; exit 0 ;;
  *) [ -e "\$cached" ] || ask "\$@" ;;
esac
exec "\$@"
EOF2
    chmod +x "$work/bin/sudo"
    printf '%s\n' 'expect \$ ' "send \$KAVREL --no-proc-data --no-booleans --no-ps-overview\\r" \
      'expect password for root: ' 'sleep 7' 'send secret\r' 'expect Loaded modules \(6\)' \
      'expect \$ ' 'send echo status=$?\r' 'expect status=0' 'send exit\r' >"$work/steps"
    run_in_pty "$work/steps"
    expect "the steps ran ($(cat "$work/pty.log"))" [ "$status" = 0 ]
    expect "asked once, with sudo -v ($(tr '\n' ' ' <"$work/prompts"))" [ "$(cat "$work/prompts")" = "-v" ]
    expect "the denials were read too" grep -q 'AVC denials (top' "$work/pty.out"
    expect "the modules and the kernel log were read" \
      [ -z "$(grep -a -e '- sudo semodule -l:' -e '- sudo dmesg:' "$work/pty.out")" ]
    expect "the password was never shown" [ -z "$(grep -a secret "$work/pty.out")" ]
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  job-control)
    # A person at a terminal with a job-control shell: kavrel started in the
    # background, stopped and continued (Ctrl-Z, bg, fg) at either password
    # prompt or in the window, interrupted twice. Each way ends with the
    # machine enforcing, the password never shown, and nothing left running.
    # sudo asks as the real one does: on the terminal, echo off, and again
    # (echo off, prompt) whenever it is continued. The real one reads the
    # terminal's settings afresh then; stty, stopped in the background, would
    # set those it read there (the shell's line editing), so it starts from
    # sane ones.
    prompting_sudo() {
      { echo "#!$work/tools/bash"; cat; } >"$work/bin/sudo" <<EOF2
echo \$PPID >'$work/sudo-caller.pid'
[ "\$1" = -n ] && { shift; exec "\$@"; }
[ "\$1" = setenforce ] || exec "\$@"
ask() { stty sane -echo </dev/tty; printf '[sudo] password for root: ' >/dev/tty; }
trap ask CONT
ask
until IFS= read -r pw </dev/tty; do :; done
trap - CONT
stty echo </dev/tty
printf '\\n' >/dev/tty
[ "\$pw" = secret ] || { echo 'sudo: 1 incorrect password attempt' >&2; exit 1; }
exec "\$@"
EOF2
      chmod +x "$work/bin/sudo"
    }
    args="--no-proc-data --no-ps-overview --no-booleans"
    while read -r way hold want; do
      [ -n "${KAVREL_E2E_WAY:-}" ] && [ "$way" != "$KAVREL_E2E_WAY" ] && continue
      selinux_machine 1
      standard_stubs
      prompting_sudo
      rm -f "$work/setenforce.log" "$work/holding"
      case $hold in
        brief) stub dmesg <<<": >'$work/holding'; sleep 2; cat '$fixtures/commands/dmesg-avc.stdout'" ;;
        long) stub dmesg <<<": >'$work/holding'; exec sleep 30" ;;
      esac
      {
        echo 'expect \$ '
        echo 'send set -b\r'
        case $way in
          bg-then-fg)
            echo "send \$KAVREL $args &\\r"
            echo 'expect Stopped'
            echo 'send fg\r'
            echo 'expect password for root: '
            echo 'send secret\r'
            echo 'expect Switched to PERMISSIVE mode'
            ;;
          *)
            echo "send \$KAVREL $args\\r"
            echo 'expect password for root: '
            ;;
        esac
        case $way in
          ctrl-z-bg-fg-switch)
            printf '%s\n' 'send \x1a' 'expect Stopped' 'send bg\r' 'expect Stopped' 'send fg\r' \
              'expect password for root: ' 'send secret\r' 'expect Switched to PERMISSIVE mode'
            ;;
          ctrl-z-bg-fg-restore | ctrl-z-in-window | two-ctrl-c-restore)
            printf '%s\n' 'send secret\r' 'expect Switched to PERMISSIVE mode'
            ;;
        esac
        case $way in
          ctrl-z-bg-fg-restore)
            printf '%s\n' 'expect password for root: ' 'send \x1a' 'expect Stopped' 'send bg\r' \
              'expect Stopped' 'send fg\r' 'expect password for root: ' 'send secret\r'
            ;;
          ctrl-z-in-window)
            # The restore then starts while kavrel is in the background.
            printf '%s\n' "wait-file $work/holding" 'send \x1a' 'expect Stopped' 'send bg\r' \
              'expect Stopped' 'send fg\r' 'expect password for root: ' 'send secret\r'
            ;;
          two-ctrl-c-restore)
            printf '%s\n' "wait-file $work/holding" 'send \x03' 'expect password for root: ' \
              'send \x03' 'expect Failed to restore ENFORCING mode \(interrupted\)' \
              'expect SELinux was restored to ENFORCING mode by sudo -n setenforce 1'
            ;;
          *)
            printf '%s\n' 'expect password for root: ' 'send secret\r'
            ;;
        esac
        [ "$way" = two-ctrl-c-restore ] || echo 'expect Restored to ENFORCING mode'
        printf '%s\n' 'expect \$ ' 'send echo status=$?\r' "expect status=$want" 'send exit\r'
      } >"$work/steps"
      run_in_pty "$work/steps"
      expect "$way: the steps ran ($(cat "$work/pty.log"))" [ "$status" = 0 ]
      expect "$way: enforcing afterwards" enforce_is 1
      expect "$way: setenforce 0 1 ($(tr "\n" " " <"$work/setenforce.log"))" log_is "0 1 "
      expect "$way: the password was never shown" [ -z "$(grep -a secret "$work/pty.out")" ]
      expect "$way: nothing of the run left running" nothing_left
    done <<'WAYS'
bg-then-fg brief 0
ctrl-z-bg-fg-switch brief 0
ctrl-z-bg-fg-restore brief 0
ctrl-z-in-window brief 0
two-ctrl-c-restore long 130
WAYS
    [ "$failures" -eq 0 ] && echo "ok: $case_name"
    exit $((failures != 0))
    ;;
  *)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac
finish
