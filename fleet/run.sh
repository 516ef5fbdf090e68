# The run script, as the playbook builds it: this text after a line that sets
# kavrel_parts, followed by the watchdog (watchdog.sh) and the executables for
# x86_64 and AArch64. kavrel_parts holds the sizes in bytes of this header (up
# to the end of this text) and of each part that follows it, 0 for a part that
# is not there. The playbook copies the file to the host (into the login's
# home, or a temporary directory of Ansible's) and runs it with /bin/sh, so
# that a directory where programs may not run does not matter:
#
#   /bin/sh SCRIPT WANTED TIMEOUT GRACE KAVREL-ARGUMENTS...
#
# Once it has taken what it needs, it removes the copy, and Ansible's
# directory when nothing else is in it; the shell reads on from the open file.
# It says what the host is ("kavrel-arch: MACHINE"), makes the private
# directory in the first place where a program may run (WANTED, $TMPDIR, /tmp,
# /var/tmp, /dev/shm, the login's home), puts the watchdog and the executable
# for the host there, starts the reaper that removes the directory should the
# run never come back for it, says where ("kavrel-dir: DIR") and becomes the
# watchdog. A host it cannot run on gets "kavrel-run: no-executable" or
# "kavrel-fail: REASON".
script=$0 wanted=$1 limit=$2 grace=$3
shift 3
set -- $kavrel_parts "$@"
header=$1 watchdog_size=$2 x86_size=$3 arm_size=$4
shift 4
umask 077
done_with_script() {
  rm -f -- "$script"
  case $script in */ansible-tmp-*/*) rmdir -- "${script%/*}" 2>/dev/null ;; esac
}
arch=$(uname -m 2>/dev/null)
printf 'kavrel-arch: %s\n' "$arch"
case $arch in
  x86_64) name=kavrel-x86_64 skip=$((header + watchdog_size)) size=$x86_size ;;
  aarch64 | arm64) name=kavrel-aarch64 skip=$((header + watchdog_size + x86_size)) size=$arm_size ;;
  *) done_with_script; echo 'kavrel-run: no-executable'; exit 1 ;;
esac
if [ "$size" -eq 0 ]; then
  done_with_script
  echo "kavrel-fail: no $name came with the run (kavrel_dist holds none, or kavrel_architecture names another)"
  exit 1
fi
tried= seen=:
for base in "$wanted" "${TMPDIR:-}" /tmp /var/tmp /dev/shm "${HOME:-}"; do
  case $base in
    "") continue ;;
    /*) ;;
    *) tried="$tried, $base (not an absolute path)"; continue ;;
  esac
  case $seen in *":$base:"*) continue ;; esac
  seen="$seen$base:"
  if ! dir=$(mktemp -d "$base/kavrel.XXXXXXXX" 2>/dev/null); then
    tried="$tried, $base (no directory can be made there)"
    continue
  fi
  if printf '#!/bin/sh\n' >"$dir/probe" && chmod 0700 "$dir/probe" && "$dir/probe" 2>/dev/null; then
    rm -f "$dir/probe"
    setsid sh -c 'sleep "$1" && rm -rf -- "$2"' kavrel-reaper "$((limit + grace + 900))" "$dir" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/reaper"
    tail -c +$((header + 1)) "$script" | head -c "$watchdog_size" >"$dir/run"
    tail -c +$((skip + 1)) "$script" | head -c "$size" >"$dir/kavrel"
    if [ "$(($(wc -c <"$dir/kavrel")))" -ne "$size" ] || ! chmod 0700 "$dir/kavrel"; then
      kill -TERM "-$(cat "$dir/reaper")" 2>/dev/null
      rm -rf -- "$dir"
      done_with_script
      echo "kavrel-fail: $name could not be written to $base"
      exit 1
    fi
    done_with_script
    printf 'kavrel-dir: %s\n' "$dir"
    exec /bin/sh "$dir/run" "$dir" "$limit" "$grace" "$@"
  fi
  rm -rf -- "$dir"
  tried="$tried, $base (programs may not run there)"
done
done_with_script
echo "kavrel-fail: no directory on the host where programs may run: tried ${tried#, }"
exit 1
