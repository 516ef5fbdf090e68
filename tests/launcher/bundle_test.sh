#!/usr/bin/env bash
# End-to-end tests of a single-file bundle carrying tests/launcher/probe.cc.
#
#   bundle_test.sh ARCH BUNDLE CASE     run one case (ctest runs each on its own)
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

[ -f "$bundle_src" ] || fail "$bundle_src: no such bundle (build the probe-bundle target)"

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
# "exit N" or "signal N". SIGINT and SIGTERM start at their default action.
runner='
  my ($status_file, $pid_file, @cmd) = @ARGV;
  my $pid = fork();
  die "fork: $!" unless defined $pid;
  if ($pid == 0) {
    $SIG{INT} = "DEFAULT"; $SIG{TERM} = "DEFAULT";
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

run() {
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    envs+=("$1")
    shift
  done
  shift
  rm -f "$work/status"
  perl -e "$runner" "$work/status" "" env "${envs[@]}" "$bundle" "$@" >"$work/out" 2>"$work/err"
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
x86_64) loader=ld-linux-x86-64.so.2 ;;
aarch64) loader=ld-linux-aarch64.so.1 ;;
*) fail "unknown architecture $arch" ;;
esac
tmp=$work/tmp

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
  # The child dies of a signal that the launcher inherited as ignored, so
  # raising it does not end the launcher.
  perl -e '$SIG{USR1} = "IGNORE"; exec { $ARGV[0] } @ARGV' env TMPDIR="$tmp" "$bundle" signal 10 \
    >"$work/out" 2>"$work/err"
  outcome="exit $?"
  expect_outcome "exit 2"
  [ "$(cat "$work/err")" = "$short: Child exited for unknown reason! (wstatus == 10)" ] ||
    fail "unexpected message"
  expect_empty_dir "$tmp"
  ;;

sigchld_ignored)
  # SIGCHLD inherited as ignored (or blocked signals) must not keep the
  # launcher from waiting for its child and passing on its status.
  perl -e '$SIG{CHLD} = "IGNORE"; exec { $ARGV[0] } @ARGV' env TMPDIR="$tmp" "$bundle" exit 42 \
    >"$work/out" 2>"$work/err"
  outcome="exit $?"
  expect_outcome "exit 42"
  [ ! -s "$work/err" ] || fail "unexpected message"
  expect_empty_dir "$tmp"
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
  for sig in TERM INT; do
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

corrupt_payload)
  read -r off size < <(section "$bundle" .zarlo.archive) || fail "no .zarlo.archive"
  # The block header's CRC32: its last four bytes; its size is (first byte + 1) * 4.
  hsize=$((($(od -An -tu1 -j $((off + 12)) -N 1 "$bundle" | tr -d ' ') + 1) * 4))
  at=$((off + 12 + hsize - 1))
  byte=$(od -An -tu1 -j "$at" -N 1 "$bundle" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$bundle" bs=1 seek="$at" conv=notrunc status=none
  run TMPDIR="$tmp" -- exit 0
  expect_outcome "exit 2"
  printf '%s: xz_dec_run returned XZ_DATA_ERROR (7)\n\n' "$short" | cmp -s - "$work/err" ||
    fail "unexpected message"
  [ "$(ls -A "$tmp" | wc -l)" -eq 1 ] || fail "the bundle directory was not left in place"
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
  [ "$(grep -c '^block' "$work/xzinfo")" -eq 1 ] || fail "payload has more than one block"
  awk -F'\t' '$1 == "block" { exit !($10 == "CRC32" && $13 == "--" && $16 == "--lzma2=dict=8MiB") }' \
    "$work/xzinfo" || fail "unexpected block: $(grep '^block' "$work/xzinfo")"
  xz -dc "$work/payload.xz" >"$work/payload.tar"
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
