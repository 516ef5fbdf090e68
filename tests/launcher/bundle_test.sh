#!/usr/bin/env bash
# End-to-end tests of a single-file bundle carrying tests/launcher/probe.cc.
#
#   bundle_test.sh ARCH BUNDLE CASE     run one case (ctest runs each on its own;
#                                       a single executable kavrel-ARCH that is
#                                       not built skips)
#   bundle_test.sh ARCH BUNDLE rebuild  rebuild BUNDLE twice from BUNDLE.args
#   bundle_test.sh --skip REASON        report a skipped case
#
# Exit status 0 passed, 1 failed, 77 skipped (the reason on standard output).
# The builder's arguments for BUNDLE are read from BUNDLE.args. AArch64 bundles
# run under qemu-user through binfmt_misc, registered by scripts/enable-binfmt.
set -uo pipefail
export LC_ALL=C
work=""

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  for f in out err; do
    if [ -n "$work" ] && [ -s "$work/$f" ]; then
      echo "--- std$f of the last run:" >&2
      head -c 4000 "$work/$f" >&2
    fi
  done
  exit 1
}

if [ "${1:-}" = --skip ]; then
  skip "${2:-no reason given}"
fi
[ $# -eq 3 ] || {
  echo "usage: $0 ARCH BUNDLE CASE" >&2
  exit 2
}
arch=$1 bundle_src=$2 case=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
args_file=$bundle_src.args
program_name=zarlo-probe

# rebuild: two bundles from the builder arguments of BUNDLE (which need not
# exist) are identical, and the program runs through them with --help.
if [ "$case" = rebuild ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mapfile -t builder_args <"$args_file" || fail "cannot read $args_file"
  "$root/scripts/build-bundle" "${builder_args[@]}" --output "$work/a" >/dev/null || fail "build a"
  "$root/scripts/build-bundle" "${builder_args[@]}" --output "$work/b" >/dev/null || fail "build b"
  cmp -s "$work/a" "$work/b" || fail "two builds from the same inputs differ"
  TMPDIR=$work "$work/a" --help >"$work/out" 2>"$work/err" || fail "--help through the bundle failed"
  echo "PASS: $arch $case"
  exit 0
fi

if [ ! -f "$bundle_src" ]; then
  case $(basename "$bundle_src") in
  kavrel-*) skip "$bundle_src is not built (make bundle builds the single executables)" ;;
  esac
  fail "$bundle_src: no such bundle (build the probe-bundle target)"
fi

if [ "$arch" != "$(uname -m)" ]; then
  "$root/scripts/enable-binfmt" >/dev/null 2>&1 ||
    skip "cannot run $arch programs here: scripts/enable-binfmt failed (needs root and qemu-user-static)"
fi

work=$(mktemp -d)
cleanup_paths=()
cleanup() {
  local p
  for p in "${cleanup_paths[@]}"; do
    rm -rf -- "$p"
  done
  rm -rf -- "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
work=$(realpath "$work")
mkdir "$work/tmp"
# The launcher's messages start with the last component of its argv[0].
bundle=$work/$(basename "$bundle_src")
cp "$bundle_src" "$bundle"
short=$(basename "$bundle")

# run [env assignments and options for env(1)] -- ARGS...: runs the bundle with
# standard output and error in $work/out and $work/err; sets $outcome to
# "exit N" or "signal N". SIGINT, SIGTERM, SIGHUP and SIGQUIT start at their
# default action (env's --ignore-signal=SIG changes that for one run).
runner='
  my ($status_file, $pid_file, @cmd) = @ARGV;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    $SIG{$_} = "DEFAULT" for qw(INT TERM HUP QUIT);
    exec { $cmd[0] } @cmd;
    exit 127;
  }
  if ($pid_file ne "") {
    open(my $p, ">", "$pid_file.tmp") or die; print $p "$pid\n"; close $p;
    rename("$pid_file.tmp", $pid_file) or die;
  }
  waitpid($pid, 0);
  my $s = $?;
  open(my $f, ">", $status_file) or die;
  print $f (($s & 127) ? "signal " . ($s & 127) : "exit " . ($s >> 8)), "\n";
  close $f;'

# run_prefix, when not empty, is a command (and its options) that runs the bundle.
run_prefix=()
run() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    envs+=("$1")
    shift
  done
  shift
  rm -f "$work/status"
  perl -e "$runner" "$work/status" "" env "${envs[@]}" "${run_prefix[@]}" "$bundle" "$@" \
    >"$work/out" 2>"$work/err"
  outcome=$(cat "$work/status")
}

# start ...: like run, in the background; waits until the child prints "ready".
start() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    envs+=("$1")
    shift
  done
  shift
  rm -f "$work/status" "$work/pid"
  perl -e "$runner" "$work/status" "$work/pid" env "${envs[@]}" "$bundle" "$@" \
    >"$work/out" 2>"$work/err" &
  runner_pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    [ -s "$work/pid" ] && grep -qx ready "$work/out" && break
    sleep 0.1
  done
  grep -qx ready "$work/out" || fail "the child never became ready"
  launcher_pid=$(cat "$work/pid")
  # The launcher installs its handlers right after fork; give it that moment.
  sleep 0.3
}

finish() {
  wait "$runner_pid"
  outcome=$(cat "$work/status")
}

expect_outcome() {
  [ "$outcome" = "$1" ] || fail "expected '$1', got '$outcome'"
}

expect_empty_dir() {
  [ -z "$(ls -A "$1")" ] || fail "$1 is not empty: $(ls -A "$1" | tr '\n' ' ')"
}

# The same, allowing a few seconds: what a killed launcher leaves is removed by
# its clean-up process once the kernel has told it.
expect_emptied_soon() {
  local i
  for ((i = 0; i < 50; i++)); do
    [ -z "$(ls -A "$1")" ] && return
    sleep 0.1
  done
  expect_empty_dir "$1"
}

# Waits up to five seconds for a line of the child's standard output.
expect_line_soon() {
  local i
  for ((i = 0; i < 50; i++)); do
    grep -qx "$1" "$work/out" && return
    sleep 0.1
  done
  fail "the child never printed '$1'"
}

line() { # N
  sed -n "${1}p" "$work/out"
}

need_root_unshare() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (mount namespaces)"
  unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not permitted here"
}

builder_args() {
  mapfile -t builder_args <"$args_file" || fail "cannot read $args_file"
}

arg_of() { # option: the last value given for it in the args file
  local i value=""
  for ((i = 0; i < ${#builder_args[@]}; i++)); do
    [ "${builder_args[i]}" = "$1" ] && value=${builder_args[i + 1]}
  done
  echo "$value"
}

# Section "offset size" (decimal) of a file, from readelf.
section() { # file name
  local off size
  read -r off size < <(readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] //p' |
    awk -v n="$2" '$1 == n { print $4, $5; exit }') || return 1
  echo $((16#$off)) $((16#$size))
}

case $arch in
x86_64) loader=ld-linux-x86-64.so.2 bcj=--x86 ;;
aarch64) loader=ld-linux-aarch64.so.1 bcj=--arm64 ;;
*) fail "unknown architecture $arch" ;;
esac
tmp=$work/tmp

# ---- failed and interrupted starts ------------------------------------------
#
# One table: each row is a way for a start to fail or be interrupted, how the
# launcher must end, and its whole standard error apart from empty lines (an
# extended regular expression, with SHORT for the launcher's short name; empty
# for none). After every row nothing may be left in the temporary directories
# the row used ($left, the bundle's TMPDIR by default). Each row's setup is
# the function row_NAME, which runs the bundle and may add to $left.
fault_table='
damaged_block_header | exit 2    | SHORT: xz_dec_run returned XZ_DATA_ERROR \(7\)
damaged_check        | exit 2    | SHORT: xz_dec_run returned XZ_DATA_ERROR \(7\)
damaged_later_block  | exit 2    | SHORT: xz_dec_run returned XZ_DATA_ERROR \(7\)
truncated_payload    | exit 2    | SHORT: xz_dec_run returned XZ_BUF_ERROR \(8\)
truncated_index      | exit 2    | SHORT: xz_dec_run returned XZ_BUF_ERROR \(8\)
disk_full            | exit 2    | SHORT: tar_extract_all\(\) failed: No space left on device
file_size_limit      | exit 2    | SHORT: tar_extract_all\(\) failed: File too large
tmpdir_too_long      | exit 2    | SHORT: Temporary directory path too long: 240 characters, at most 229 fit
sigchld_ignored      | exit 0    |
deleted_executable   | exit 0    |
noexec_tmp_fallback  | exit 0    |
noexec_everywhere    | exit 2    | SHORT: Failed to create temporary directory in /tmp \(mounted noexec\), /var/tmp \(mounted noexec\), /dev/shm \(mounted noexec\), XDG \(mounted noexec\)
interrupt_int        | signal 2  |
interrupt_term       | signal 15 |
interrupt_hup        | signal 1  |
interrupt_quit       | signal 3  |
interrupt_kill       | signal 9  |
fd_limit_3           | exit 2    | SHORT: Failed to open temporary directory .*/zarlo-[A-Za-z0-9]{6}: Too many open files
fd_limit_4           | exit 2    | SHORT: Failed to open /proc/self/exe: Too many open files
unsafe_tmp_fallback  | exit 0    |
term_flood           | any       |
hangup_ignored       | signal 15 |
'

# Flips one byte of the bundle at offset $1.
flip_byte() {
  local byte
  byte=$(od -An -tu1 -j "$1" -N 1 "$bundle" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$bundle" bs=1 seek="$1" conv=notrunc status=none
}

u32le() { # file offset: a little-endian 32-bit number
  od -An -tu4 -j "$2" -N 4 --endian=little "$1" | tr -d ' '
}

# in_mounts 'SYSTEM' 'LOCAL' ARGS...: runs env(1) with ARGS (the bundle and its
# arguments) in a private mount namespace, after the shell commands SYSTEM
# (mounts over /tmp and the like) and then LOCAL (mounts below $work, traps);
# out, err and status as run sets them. $work is bound back into place after
# SYSTEM, since it may lie below one of those directories.
in_mounts() {
  local system=$1 local_=$2
  shift 2
  need_root_unshare
  unshare --mount --propagation private -- bash -c "
    mount --bind '$work' /mnt || exit 99
    $system || exit 99
    mkdir -p '$work' && mount --bind /mnt '$work' || exit 99
    $local_ || exit 99
    env \"\$@\" >'$work/out' 2>'$work/err'
    echo \"exit \$?\" >'$work/status'" _ "$@"
  [ $? -ne 99 ] || skip "cannot mount a tmpfs here"
  outcome=$(cat "$work/status")
}

# What a namespace left in its own mounts, listed by an exit trap there.
expect_nothing_left() {
  [ "$(grep -c zarlo "$work/left")" -eq 0 ] || fail "left behind: $(tr '\n' ' ' <"$work/left")"
}

row_damaged_block_header() {
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  # The block header's CRC32: its last four bytes; its size is (first byte + 1) * 4.
  local hsize=$((($(od -An -tu1 -j $((off + 12)) -N 1 "$bundle" | tr -d ' ') + 1) * 4))
  flip_byte $((off + 12 + hsize - 1))
  run TMPDIR="$tmp" -- exit 0
}

row_damaged_check() {
  # The CRC32 of the data stands right before the index, whose size the
  # footer (the last 12 bytes) records: damage only the check would show.
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  local end=$((off + size))
  local index_size=$((($(u32le "$bundle" $((end - 8))) + 1) * 4))
  flip_byte $((end - 12 - index_size - 4))
  run TMPDIR="$tmp" -- exit 0
}

# A byte in the middle of the payload: data of a block that a worker decodes.
row_damaged_later_block() {
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  flip_byte $((off + size / 2))
  run TMPDIR="$tmp" -- exit 0
}

# The payload section cut short: in the middle of a block, where the walk over
# the block headers stops and the launcher decodes in its own thread, or in
# the index, after every block was walked and handed to the workers.
cut_payload() { # bytes to keep
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  tail -c +$((off + 1)) "$bundle" | head -c "$1" >"$work/cut.xz"
  builder_args
  "$(arg_of --objcopy)" --update-section .zarlo.archive="$work/cut.xz" "$bundle" ||
    fail "objcopy could not replace the payload"
  run TMPDIR="$tmp" -- exit 0
}
row_truncated_payload() {
  read -r _ size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  cut_payload $((size * 2 / 3))
}
row_truncated_index() {
  read -r _ size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  cut_payload $((size - 16))
}

row_disk_full() {
  mkdir "$work/small"
  in_mounts true "mount -t tmpfs -o size=256k tmpfs '$work/small' &&
      trap 'ls -A \"$work/small\" >\"$work/left\"' EXIT" \
    TMPDIR="$work/small" "$bundle" exit 0
  [ ! -s "$work/left" ] || fail "left behind: $(cat "$work/left")"
}

row_file_size_limit() {
  (
    ulimit -f 200
    run TMPDIR="$tmp" -- exit 0
    echo "$outcome" >"$work/outcome"
  )
  outcome=$(cat "$work/outcome")
}

row_tmpdir_too_long() {
  local long=$work/
  while [ ${#long} -lt 240 ]; do long+=d; done
  mkdir -p "$long"
  left=$long
  run TMPDIR="$long" -- exit 0
}

row_sigchld_ignored() {
  run --ignore-signal=CHLD TMPDIR="$tmp" -- args done
  [ "$(line 1)" = done ] || fail "the child did not run to the end"
}

row_deleted_executable() {
  [ "$arch" = "$(uname -m)" ] ||
    skip "qemu-user cannot resolve /proc/self/exe of a deleted file (its own emulation fails)"
  cp "$bundle" "$work/gone"
  exec 3<"$work/gone"
  rm "$work/gone"
  TMPDIR="$tmp" /proc/self/fd/3 env ZARLO_PROG_PATH >"$work/out" 2>"$work/err"
  outcome="exit $?"
  exec 3<&-
  [ "$(line 1)" = "$work/gone (deleted)" ] || fail "ZARLO_PROG_PATH is '$(line 1)'"
}

# A tmpfs with the options $1 over /tmp, an ordinary one over /var/tmp; TMPDIR
# unset: the bundle directory goes to /var/tmp.
falls_back_to_var_tmp() {
  in_mounts "mount -t tmpfs -o $1 tmpfs /tmp && mount -t tmpfs tmpfs /var/tmp" \
    "trap 'ls -A /tmp /var/tmp >\"$work/left\"' EXIT" \
    -u TMPDIR -u XDG_RUNTIME_DIR "$bundle" env ZARLO_BUNDLE_DIR
  [[ $(line 1) =~ ^/var/tmp/zarlo-[A-Za-z0-9]{6}$ ]] || fail "bundle directory '$(line 1)' is not in /var/tmp"
  expect_nothing_left
}

row_noexec_tmp_fallback() { falls_back_to_var_tmp noexec; }

row_noexec_everywhere() {
  mkdir "$work/xdg"
  in_mounts "for d in /tmp /var/tmp /dev/shm; do mount -t tmpfs -o noexec tmpfs \$d || exit 99; done" \
    "mount -t tmpfs -o noexec tmpfs '$work/xdg' &&
      trap 'ls -A /tmp /var/tmp /dev/shm \"$work/xdg\" >\"$work/left\"' EXIT" \
    -u TMPDIR XDG_RUNTIME_DIR="$work/xdg" "$bundle" exit 0
  expected_err=${expected_err//XDG/$work/xdg}
  expect_nothing_left
}

# Sends $1 to a launcher that is still unpacking: it is stopped as soon as its
# bundle directory holds something, and sent the signal only when it has no
# child yet; a start caught too late is tried again.
interrupt_unpacking() {
  local attempt
  for ((attempt = 0; attempt < 20; attempt++)); do
    rm -f "$work/status" "$work/pid"
    perl -e "$runner" "$work/status" "$work/pid" env TMPDIR="$tmp" "$bundle" exit 0 \
      >"$work/out" 2>"$work/err" &
    runner_pid=$!
    local caught
    caught=$(perl -e '
      my ($pid_file, $dir, $sig) = @ARGV;
      my $pid;
      for (1 .. 20000) {
        if (!defined $pid && open(my $f, "<", $pid_file)) { $pid = <$f>; chomp $pid; }
        if (defined $pid) {
          for my $d (glob("$dir/zarlo-*")) {
            opendir(my $h, $d) or next;
            my @e = grep { !/^\.\.?$/ } readdir($h);
            next unless @e;
            kill "STOP", $pid;
            # Late once the program is forked: a child in the session of the launcher
            # session (its clean-up process has a session of its own).
            my $session = sub {
              open(my $s, "<", "/proc/$_[0]/stat") or return -1;
              my @f = split / /, (<$s> =~ s/^.*\) //r);
              return $f[3];
            };
            open(my $c, "<", "/proc/$pid/task/$pid/children") or die;
            my @children = split " ", (<$c> // "");
            if (grep { $session->($_) == $session->($pid) } @children) {
              kill "CONT", $pid; print "late"; exit;
            }
            kill $sig, $pid; kill "CONT", $pid; print "caught"; exit;
          }
        }
        select(undef, undef, undef, 0.0005);
      }
      print "never";' "$work/pid" "$tmp" "$1")
    wait "$runner_pid"
    outcome=$(cat "$work/status")
    [ "$caught" = caught ] && return
    rm -rf "${tmp:?}"/*
  done
  skip "never caught the launcher while it unpacked"
}

row_interrupt_int() { interrupt_unpacking INT; }
row_interrupt_term() { interrupt_unpacking TERM; }
row_interrupt_hup() { interrupt_unpacking HUP; }
row_interrupt_quit() {
  ulimit -c 0
  interrupt_unpacking QUIT
}
# Nothing can catch it: the clean-up process removes the directory.
row_interrupt_kill() {
  interrupt_unpacking KILL
  settle=1
}

# No descriptor to spare, or one: the start fails at the first open, and the
# directory goes all the same.
row_fd_limit_3() {
  fd_limit_row 3
}
row_fd_limit_4() {
  fd_limit_row 4
}
fd_limit_row() {
  [ "$arch" = "$(uname -m)" ] || skip "qemu-user needs descriptors of its own to start a program"
  # Standard input, output and error, and nothing else inherited.
  run_prefix=(perl -MPOSIX -e 'POSIX::close($_) for 3 .. 1023; exec { $ARGV[0] } @ARGV'
    prlimit --nofile="$1:$1" --)
  run TMPDIR="$tmp" -- exit 0
  run_prefix=()
}

# /tmp that anyone may write to and that is not sticky: another user could put
# a directory of their own in the bundle directory's place.
row_unsafe_tmp_fallback() { falls_back_to_var_tmp mode=0777; }

# SIGTERM after SIGTERM while the child catches the first and exits: the
# launcher ends either way, and its clean-up is never cut short.
row_term_flood() {
  local i
  for ((i = 0; i < 3; i++)); do
    start TMPDIR="$tmp" -- sleep-term
    perl -e 'my $p = shift; my $end = time + 2; while (time < $end) { kill("TERM", $p) or last }' \
      "$launcher_pid"
    finish
    [ "$outcome" = "exit 7" ] || [ "$outcome" = "signal 15" ] || fail "ended with '$outcome'"
    expect_empty_dir "$tmp"
  done
}

# Started with SIGHUP ignored (nohup): a hangup ends neither the launcher nor
# the child, which inherits the ignored disposition.
row_hangup_ignored() {
  start --ignore-signal=HUP TMPDIR="$tmp" -- sleep
  kill -HUP "$launcher_pid"
  sleep 0.5
  kill -0 "$launcher_pid" 2>/dev/null || fail "a hangup ended the launcher"
  kill -TERM "$launcher_pid"
  finish
}

fault_row=$(sed -n "s/^$case *| //p" <<<"$fault_table")
if [ -n "$fault_row" ]; then
  expected_outcome=$(sed 's/ *|.*//' <<<"$fault_row")
  expected_err=$(sed 's/^[^|]*| *//' <<<"$fault_row")
  expected_err=${expected_err//SHORT/$short}
  left=$tmp settle=0
  "row_$case"
  [ "$expected_outcome" = any ] || expect_outcome "$expected_outcome"
  # qemu-user reports a guest's death by a core-dumping signal itself.
  got_err=$(grep -v -e '^$' -e '^qemu: uncaught target signal' "$work/err")
  if [ -z "$expected_err" ]; then
    [ -z "$got_err" ] || fail "unexpected message: $got_err"
  else
    [[ $got_err =~ ^$expected_err$ ]] || fail "message '$got_err' does not match '$expected_err'"
  fi
  for d in $left; do
    if [ "$settle" = 1 ]; then expect_emptied_soon "$d"; else expect_empty_dir "$d"; fi
  done
  echo "PASS: $arch $case"
  exit 0
fi

case $case in
exit_code)
  run TMPDIR="$tmp" -- exit 42
  expect_outcome "exit 42"
  expect_empty_dir "$tmp"
  run TMPDIR="$tmp" -- exit 0
  expect_outcome "exit 0"
  ;;

signal)
  ulimit -c 0
  run TMPDIR="$tmp" -- signal 11
  expect_outcome "signal 11"
  expect_empty_dir "$tmp"
  ;;

signal_ignored)
  # The child dies of a signal that the launcher ignores itself (SIGXFSZ, so
  # that a file-size limit shows as a write's error) or inherited as ignored:
  # the launcher dies of it all the same.
  ulimit -c 0
  for sig in XFSZ USR1; do
    run --ignore-signal=USR1 TMPDIR="$tmp" -- signal "$(kill -l "$sig")"
    expect_outcome "signal $(kill -l "$sig")"
    got_err=$(grep -v -e '^qemu: uncaught target signal' "$work/err")
    [ -z "$got_err" ] || fail "unexpected message: $got_err"
    expect_empty_dir "$tmp"
  done
  ;;

killed_launcher)
  # KILL, SEGV or ABRT sent to the launcher alone while the program runs: the
  # program hears of it at once (the probe's SIGTERM handler reports), and the
  # bundle directory is gone a moment later.
  ulimit -c 0
  for sig in KILL SEGV ABRT; do
    start TMPDIR="$tmp" -- sleep-term
    kill -"$sig" "$launcher_pid"
    finish
    expect_outcome "signal $(kill -l "$sig")"
    expect_line_soon "SIGTERM received"
    expect_emptied_soon "$tmp"
  done
  ;;

stopped_child)
  # A stop sent to the program alone stops the launcher with the same signal,
  # which is what a shell waiting for the job sees; a SIGCONT to the launcher
  # alone continues both. The launcher runs in a process group of its own, as
  # a shell's job would, so that the stop signals are not discarded.
  perl -e '
    use POSIX ":sys_wait_h";
    my ($out, @cmd) = @ARGV;
    my $pid = fork() // die;
    if ($pid == 0) {
      setpgrp(0, 0);
      open(STDOUT, ">", $out) or die;
      $SIG{$_} = "DEFAULT" for qw(INT TERM HUP QUIT TSTP);
      exec { $cmd[0] } @cmd; exit 127;
    }
    my $state = sub {
      open(my $s, "<", "/proc/$_[0]/stat") or return "gone";
      return (split / /, (<$s> =~ s/^.*\) //r))[0];
    };
    my $child;
    for (1 .. 300) {
      if (open(my $c, "<", "/proc/$pid/task/$pid/children")) {
        for my $k (split " ", (<$c> // "")) {
          open(my $s, "<", "/proc/$k/stat") or next;
          my @f = split / /, (<$s> =~ s/^.*\) //r);
          $child = $k if $f[3] == (split / /, (do { open(my $l, "<", "/proc/$pid/stat"); <$l> } =~ s/^.*\) //r))[3];
        }
      }
      last if defined $child && -s $out;
      select(undef, undef, undef, 0.1);
    }
    die "no child\n" unless defined $child;
    for my $sig (qw(STOP TSTP)) {
      kill $sig, $child;
      local $SIG{ALRM} = sub { print "launcher did not stop on $sig\n"; kill "KILL", $pid; exit 1 };
      alarm 5;
      waitpid($pid, WUNTRACED);
      alarm 0;
      my $native = ${^CHILD_ERROR_NATIVE};  # $? does not keep a stop
      print "stopped ", (WIFSTOPPED($native) ? WSTOPSIG($native) : "no: $native"), "\n";
      kill "CONT", $pid;
      my $running = 0;
      for (1 .. 50) {
        if ($state->($child) ne "T" && $state->($pid) ne "T") { $running = 1; last }
        select(undef, undef, undef, 0.1);
      }
      print $running ? "continued\n" : "still stopped\n";
    }
    kill "TERM", $pid;
    waitpid($pid, 0);
    print "ended ", (($? & 127) ? "signal " . ($? & 127) : "exit " . ($? >> 8)), "\n";
  ' "$work/child.out" env TMPDIR="$tmp" "$bundle" sleep-term >"$work/out" 2>"$work/err"
  printf 'stopped %s\ncontinued\nstopped %s\ncontinued\nended exit 7\n' \
    "$(kill -l STOP)" "$(kill -l TSTP)" >"$work/expected"
  cmp -s "$work/out" "$work/expected" || fail "stops were not passed on: $(tr '\n' ' ' <"$work/out")"
  expect_empty_dir "$tmp"
  ;;

tmpdir_unsafe)
  # A TMPDIR where another user could rename the bundle directory and put one
  # of their own in its place is refused, and nothing is made there; a sticky
  # one will do.
  refused_in() { # dir why
    run TMPDIR="$1" -- exit 0
    expect_outcome "exit 2"
    [ "$(cat "$work/err")" = "$short: Failed to create temporary directory in $1: $1 $2" ] ||
      fail "unexpected message: $(cat "$work/err")"
    expect_empty_dir "$1"
  }
  mkdir "$work/open" "$work/theirs"
  chmod 0777 "$work/open"
  refused_in "$work/open" "is writable by other users and not sticky"
  chmod 1777 "$work/open"
  run TMPDIR="$work/open" -- exit 0
  expect_outcome "exit 0"
  if [ "$(id -u)" -eq 0 ]; then
    chown 65534 "$work/theirs"
    refused_in "$work/theirs" "belongs to another user"
  fi
  ;;

sigterm_forwarded)
  start TMPDIR="$tmp" -- sleep-term
  kill -TERM "$launcher_pid"
  finish
  expect_outcome "exit 7"
  grep -qx "SIGTERM received" "$work/out" || fail "the child did not report SIGTERM"
  expect_empty_dir "$tmp"
  ;;

sigterm_default)
  ulimit -c 0
  for sig in TERM INT HUP QUIT; do
    start TMPDIR="$tmp" -- sleep
    kill -"$sig" "$launcher_pid"
    finish
    expect_outcome "signal $(kill -l "$sig")"
    expect_empty_dir "$tmp"
  done
  ;;

identify)
  for value in "" 1; do
    run TMPDIR="$tmp" ZARLO_BOOTLOADER_IDENTIFY="$value" -- exit 42
    expect_outcome "exit 0"
    [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "identify mode printed something"
    expect_empty_dir "$tmp"
  done
  ;;

tmpdir_unset)
  run -u TMPDIR ZARLO_KEEP_TEMPS=1 -- env ZARLO_BUNDLE_DIR
  expect_outcome "exit 0"
  dir=$(line 1)
  [[ $dir =~ ^/tmp/zarlo-[A-Za-z0-9]{6}$ ]] || fail "bundle directory '$dir' is not /tmp/zarlo-XXXXXX"
  cleanup_paths+=("$dir")
  [ -d "$dir" ] || fail "$dir was not kept"
  ;;

tmpdir_empty)
  if [ "$(id -u)" -eq 0 ]; then
    run TMPDIR= ZARLO_KEEP_TEMPS=1 -- env ZARLO_BUNDLE_DIR
    expect_outcome "exit 0"
    dir=$(line 1)
    [[ $dir =~ ^/zarlo-[A-Za-z0-9]{6}$ ]] || fail "bundle directory '$dir' is not /zarlo-XXXXXX"
    cleanup_paths+=("$dir")
    [ -d "$dir" ] || fail "$dir was not kept"
    command -v setpriv >/dev/null || skip "setpriv not found for the unprivileged half"
    mkdir -m 0777 "$work/nobody"
    setpriv --reuid=65534 --regid=65534 --clear-groups -- \
      perl -e "$runner" "$work/nobody/status" "" env TMPDIR= "$bundle" exit 0 \
      >"$work/out" 2>"$work/err"
    outcome=$(cat "$work/nobody/status" 2>/dev/null)
  else
    [ ! -w / ] || skip "/ is writable by this user"
    run TMPDIR= -- exit 0
  fi
  expect_outcome "exit 2"
  [ "$(cat "$work/err")" = "$short: Failed to create temporary directory in : Permission denied" ] ||
    fail "unexpected message"
  ;;

tmpdir_relative)
  mkdir "$work/rel"
  cd "$work" || fail "cd"
  run TMPDIR=rel ZARLO_KEEP_TEMPS=1 -- env ZARLO_BUNDLE_DIR argv0
  expect_outcome "exit 0"
  dir=$(line 1)
  [[ $dir =~ ^rel/zarlo-[A-Za-z0-9]{6}$ ]] || fail "bundle directory '$dir' is not rel/zarlo-XXXXXX"
  [ "$(line 2)" = "$work/$dir/$program_name" ] || fail "argv[0] '$(line 2)' is not $work/$dir/$program_name"
  interp=$(readelf -lW "$work/$dir/$program_name" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
  [ "$interp" = "$dir/.zarlo.interp" ] || fail "patched interpreter is '$interp'"
  readelf -dW "$work/$dir/$program_name" | grep -qF "Library rpath: [$dir]" || fail "patched DT_RPATH is not $dir"
  ;;

keep_temps)
  run TMPDIR="$tmp" ZARLO_KEEP_TEMPS= -- env ZARLO_BUNDLE_DIR
  expect_outcome "exit 0"
  dir=$(line 1)
  [ "$(ls -A "$tmp")" = "$(basename "$dir")" ] && [ "$(dirname "$dir")" = "$tmp" ] ||
    fail "kept directory differs from ZARLO_BUNDLE_DIR '$dir'"
  [ "$(readlink "$dir/.zarlo.prog")" = "$program_name" ] || fail ".zarlo.prog missing from $dir"
  [ "$(readlink "$dir/.zarlo.interp")" = "$loader" ] || fail ".zarlo.interp missing from $dir"
  ;;

argv)
  run TMPDIR="$tmp" -- argv0 args "" "a b" --help '*' "x
y"
  expect_outcome "exit 0"
  [[ $(line 1) =~ ^$tmp/zarlo-[A-Za-z0-9]{6}/$program_name$ ]] ||
    fail "argv[0] '$(line 1)' is not the unpacked program"
  printf '\na b\n--help\n*\nx\ny\n' >"$work/expected"
  tail -n +2 "$work/out" | cmp -s - "$work/expected" || fail "arguments were not passed as they stand"
  ;;

environment)
  run TMPDIR="$tmp" ZARLO_BUNDLE_DIR=stale ZARLO_PROG_PATH=stale KEPT=yes ZARLO_KEEP_TEMPS=1 -- \
    env ZARLO_BUNDLE_DIR env ZARLO_PROG_PATH env KEPT
  expect_outcome "exit 0"
  [[ $(line 1) =~ ^$tmp/zarlo-[A-Za-z0-9]{6}$ ]] || fail "ZARLO_BUNDLE_DIR is '$(line 1)'"
  [ "$(line 2)" = "$(realpath "$bundle")" ] || fail "ZARLO_PROG_PATH is '$(line 2)'"
  [ "$(line 3)" = yes ] || fail "the environment was not inherited"
  ;;

noexec)
  need_root_unshare
  mkdir "$work/noexec"
  unshare --mount --propagation private -- bash -c '
    mount -t tmpfs -o noexec tmpfs "$1" || exit 99
    TMPDIR="$1" "$2" exit 0 >"$3/out" 2>"$3/err"
    echo "exit $?" >"$3/status"
    ls -A "$1" >"$3/left"' _ "$work/noexec" "$bundle" "$work"
  [ $? -ne 99 ] || skip "cannot mount a tmpfs here"
  outcome=$(cat "$work/status")
  expect_outcome "exit 3"
  grep -Eqx "Failed to execv\(\) $work/noexec/zarlo-[A-Za-z0-9]{6}/$program_name: Permission denied" \
    "$work/err" || fail "no exec failure message"
  [ ! -s "$work/left" ] || fail "the bundle directory was not removed"
  ;;

members)
  # The bundle carries exactly what the loader loads: every library it looked
  # for and the loader itself, each found in the bundle directory, and nothing
  # else beside the program.
  run TMPDIR="$tmp" ZARLO_KEEP_TEMPS=1 LD_DEBUG=libs -- --help
  dir=$(echo "$tmp"/zarlo-*)
  [ -d "$dir" ] || fail "no kept bundle directory"
  sed -n 's/^ *[0-9]*:[[:space:]]*find library=\([^ ]*\) .*/\1/p' "$work/err" >"$work/looked-for"
  [ -s "$work/looked-for" ] || fail "LD_DEBUG=libs showed no library"
  { cat "$work/looked-for"; readlink "$dir/.zarlo.interp"; } | sort -u >"$work/loaded"
  prog=$(readlink "$dir/.zarlo.prog")
  (cd "$dir" && for f in *; do [ "$f" = "$prog" ] || echo "$f"; done) | sort -u >"$work/carried"
  cmp -s "$work/loaded" "$work/carried" ||
    fail "carried but never loaded: $(comm -13 "$work/loaded" "$work/carried" | tr '\n' ' ');" \
      "loaded but not carried: $(comm -23 "$work/loaded" "$work/carried" | tr '\n' ' ')"
  outside=$(sed -n 's/^ *[0-9]*:[[:space:]]*trying file=//p' "$work/err" | grep -v "^$dir/" || true)
  [ -z "$outside" ] || fail "the loader looked outside the bundle: $outside"
  ;;

libraries)
  run TMPDIR="$tmp" ZARLO_KEEP_TEMPS=1 -- env ZARLO_BUNDLE_DIR maps
  expect_outcome "exit 0"
  dir=$(realpath "$(line 1)")
  tail -n +2 "$work/out" >"$work/maps"
  for member in libc.so.6 libnssfix.so "$loader" "$program_name"; do
    grep -qx "$dir/$member" "$work/maps" || fail "$member is not mapped from $dir"
  done
  outside=$(grep -E '\.so(\.|$)' "$work/maps" | grep -v "^$dir/" || true)
  [ -z "$outside" ] || fail "libraries mapped from outside the bundle: $outside"
  ;;

nss_shim)
  need_root_unshare
  [ -f /etc/nsswitch.conf ] || skip "/etc/nsswitch.conf does not exist"
  printf 'passwd: ldap\ngroup: ldap\nshadow: ldap\nhosts: ldap\n' >"$work/nsswitch.conf"
  unshare --mount --propagation private -- bash -c '
    mount --bind "$1" /etc/nsswitch.conf || exit 99
    getent passwd root >/dev/null 2>&1 && echo found >"$3/host" || echo missing >"$3/host"
    TMPDIR="$3/tmp" "$2" getpwnam root >"$3/out" 2>"$3/err"
    echo "exit $?" >"$3/status"' _ "$work/nsswitch.conf" "$bundle" "$work"
  [ $? -ne 99 ] || skip "cannot bind-mount over /etc/nsswitch.conf"
  outcome=$(cat "$work/status")
  expect_outcome "exit 0"
  [ "$(cat "$work/host")" = missing ] || echo "note: the host itself still finds root through 'ldap'"
  [ "$(line 1)" = "root:0:/root" ] || fail "getpwnam(root) in the bundle gave '$(line 1)'"
  [ ! -s "$work/err" ] || fail "the shim reported failures"
  ;;

layout)
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  readelf -SW "$bundle" | sed -n 's/^ *\[ *[0-9]*\] //p' | awk '$1 == ".zarlo.archive"' >"$work/sec"
  read -r _ type addr _ _ _ flags _ <"$work/sec"
  [ "$type" = PROGBITS ] && [ $((16#$addr)) -eq 0 ] && [[ $flags != *A* ]] ||
    fail ".zarlo.archive is not a non-allocated PROGBITS section: $(cat "$work/sec")"
  ! readelf -lW "$bundle" | grep -q INTERP || fail "the launcher is not static"
  tail -c +$((off + 1)) "$bundle" | head -c "$size" >"$work/payload.xz"
  xz --robot -lvv "$work/payload.xz" >"$work/xzinfo" || fail "payload is not an xz stream"
  xz -dc "$work/payload.xz" >"$work/payload.tar"
  # Blocks of 384 KiB of tar (the last one the rest), each recording both its
  # sizes, so that they can be decoded at once.
  block=$((384 * 1024)) tar_size=$(stat -c %s "$work/payload.tar")
  blocks=$(((tar_size + block - 1) / block))
  [ "$(grep -c '^block' "$work/xzinfo")" -eq "$blocks" ] ||
    fail "payload has $(grep -c '^block' "$work/xzinfo") blocks, expected $blocks"
  awk -F'\t' -v chain="$bcj --lzma2=dict=384KiB" -v block="$block" -v n="$blocks" '
    $1 == "block" && !($10 == "CRC32" && $13 == "cu" && $16 == chain &&
                       ($3 == n || $8 == block)) { bad = 1 }
    END { exit bad }' "$work/xzinfo" || fail "unexpected block: $(grep '^block' "$work/xzinfo")"
  [ "$(tail -c +258 "$work/payload.tar" | head -c 8 | od -An -c | tr -s ' ')" = " u s t a r \0" ] ||
    fail "not a GNU tar header"
  tar -tvf "$work/payload.tar" --numeric-owner --full-time >"$work/list"
  ! awk '{ print $6 }' "$work/list" | grep -q / || fail "a member is not at the top"
  awk '$2 != "0/0" || $4 != "1970-01-01" || $5 != "00:00:00"' "$work/list" | grep -q . &&
    fail "a member has an owner or time other than 0"
  mkdir "$work/x" && tar -xf "$work/payload.tar" -C "$work/x"
  [ "$(readlink "$work/x/.zarlo.prog")" = "$program_name" ] || fail ".zarlo.prog"
  [ "$(readlink "$work/x/.zarlo.interp")" = "$loader" ] || fail ".zarlo.interp"
  for member in libc.so.6 "$loader" libnssfix.so libnss_files.so.2 libnss_dns.so.2; do
    [ -f "$work/x/$member" ] || fail "$member missing"
  done
  prog=$work/x/$program_name
  readelf -lW "$prog" | awk '$1 == "INTERP" { exit !($5 == "0x000101") }' || fail "PT_INTERP p_filesz is not 257"
  [ "$(readelf -dW "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | head -n 1)" = libnssfix.so ] ||
    fail "libnssfix.so is not the first DT_NEEDED"
  # Every needed library of every member is a member.
  for f in "$work"/x/*; do
    [ -L "$f" ] && continue
    for n in $(readelf -dW "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$work/x/$n" ] || fail "$(basename "$f") needs $n, which the bundle lacks"
    done
  done
  ;;

reproducible)
  builder_args
  "$root/scripts/build-bundle" "${builder_args[@]}" --output "$work/a" >/dev/null || fail "build a"
  "$root/scripts/build-bundle" "${builder_args[@]}" --output "$work/b" >/dev/null || fail "build b"
  cmp -s "$work/a" "$work/b" || fail "two builds from the same inputs differ"
  cmp -s "$work/a" "$bundle_src" || fail "a rebuild differs from the build's bundle"
  ;;

builder_checks)
  builder_args
  shim=$(arg_of --shim)
  launcher=$(arg_of --launcher)
  tailmerge=$(dirname "$bundle_src")/zarlo-tailmerge
  for bad in "$shim:no PT_INTERP" "$launcher:no PT_INTERP" \
    "$tailmerge:lies inside the DT_RPATH placeholder" \
    "$tailmerge-suffix:the DT_RPATH placeholder is the tail of a longer dynamic string"; do
    program=${bad%%:*} message=${bad#*:}
    "$root/scripts/build-bundle" "${builder_args[@]}" --program "$program" --name p \
      --output "$work/bad" >"$work/out" 2>"$work/err" && fail "$program was accepted"
    grep -qF "$message" "$work/err" || fail "no '$message' for $program"
    [ ! -e "$work/bad" ] || fail "a refused build left an output"
  done
  ;;

shim_needed)
  builder_args
  shim=$(arg_of --shim)
  readelf -dW "$shim" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
  printf 'libc.so.6\nlibnss_dns.so.2\nlibnss_files.so.2\n' | cmp -s - "$work/needed" ||
    fail "the shim needs: $(tr '\n' ' ' <"$work/needed")"
  defined=$(readelf --dyn-syms -W "$shim" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" { print $8 }' | sort -u)
  [ "$defined" = init_nssfix ] || fail "the shim exports: $(echo $defined)"
  readelf -dW "$shim" | grep -q '(INIT_ARRAY)' || fail "the shim has no initialisation array"
  ;;

*)
  fail "unknown case $case"
  ;;
esac
echo "PASS: $arch $case"
exit 0
