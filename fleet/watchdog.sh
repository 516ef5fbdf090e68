# The watchdog: runs kavrel in its own session (no terminal for sudo to prompt
# on) and watches it. At the time limit kavrel gets SIGTERM (it then restores
# the mode and ends), and SIGKILL once the grace is over; when the connection
# ends (a keep-alive write fails, or the terminal hangs up) or the task is
# stopped, it gets SIGTERM and the directory goes once kavrel has ended.
#
#   /bin/sh DIR/run DIR TIMEOUT GRACE KAVREL-ARGUMENTS...
#
# kavrel's standard output is DIR/report.json; its standard error (at most
# 1 MiB) is then appended to it, so that one fetch brings both. The last
# lines say how the run ended: "kavrel-stderr: LAST LINE OF STDERR",
# "kavrel-sum: SHA-256 OF THE FILE" (empty without sha256sum), then
# "kavrel-run: ended STATUS SIZE" or "kavrel-run: timed-out SECONDS SIZE",
# SIZE being the document's own.
dir=$1 limit=$2 grace=$3
shift 3
cd "$dir" || exit 1
gone= pid=
trap 'gone=1; [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null' HUP INT TERM
TMPDIR=$dir setsid ./kavrel --json "$@" </dev/null >report.json 2>report.stderr &
pid=$!
(
  waited=0
  while sleep 1; do
    waited=$((waited + 1))
    if ! (printf '\n') 2>/dev/null; then
      : >gone
      kill -TERM "$pid" 2>/dev/null
      exit
    fi
    if [ "$waited" -eq "$limit" ]; then
      : >timed-out
      kill -TERM "$pid" 2>/dev/null
    elif [ "$waited" -ge $((limit + grace)) ]; then
      kill -KILL "$pid" 2>/dev/null
      exit
    fi
  done
) &
monitor=$!
# Once the connection is gone a write to it must not end this shell before
# it has cleaned up (the shell itself says "Terminated" of kavrel).
trap '' PIPE
exec 2>/dev/null
# A trapped signal ends wait early; kill -0 tells a kavrel still running
# (or not yet waited for) from one that has been.
while :; do
  wait "$pid"
  status=$?
  if [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null; then continue; fi
  break
done
# SIGKILL: a kavrel that ends at once can end before the monitor has
# dropped the traps it was forked with, and a SIGTERM taken by one of
# them then is lost, leaving the monitor to run out the whole time limit.
kill -KILL "$monitor" 2>/dev/null
wait "$monitor" 2>/dev/null
if [ -n "$gone" ] || [ -e gone ]; then
  [ ! -f reaper ] || kill -TERM "-$(cat reaper)" 2>/dev/null
  cd / && rm -rf -- "$dir"
  exit 0
fi
if [ "$(($(wc -c <report.stderr)))" -gt 1048576 ]; then
  head -c 1048576 report.stderr >report.stderr.part && mv -f report.stderr.part report.stderr
fi
printf 'kavrel-stderr: %s\n' "$(tail -n 1 report.stderr | cut -c 1-300)"
if [ -e timed-out ]; then end="timed-out $limit"; else end="ended $status"; fi
size=$(($(wc -c <report.json)))
cat report.stderr >>report.json
printf 'kavrel-sum: %s\n' "$(sha256sum <report.json 2>/dev/null | cut -c 1-64)"
printf 'kavrel-run: %s %s\n' "$end" "$size"
