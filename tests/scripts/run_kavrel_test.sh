#!/usr/bin/env bash
# scripts/run-kavrel over stand-ins for kavrel that end with each status it
# tells apart: its own status, its line on standard error, and that the
# program's own output and arguments pass through untouched.
set -uo pipefail

run=$(cd "$(dirname "$0")/../.." && pwd)/scripts/run-kavrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# program's shell code | run-kavrel's status | the start of its line
cases=(
  'exit 0|0|status 0: kavrel ran: SELinux is present'
  'exit 1|0|status 1: kavrel ran: SELinux is not present'
  'exit 2|2|status 2: a command-line error'
  'exit 3|3|status 3: the unpacked program could not be started'
  'exit 42|42|status 42: an unexpected status'
  'kill -TERM $$|143|status 143: ended by signal 15 (TERM)'
)
for c in "${cases[@]}"; do
  IFS='|' read -r code want_status want_line <<<"$c"
  out=$("$run" sh -c "echo out; echo err >&2; $code" 2>"$work/err")
  status=$?
  err=$(cat "$work/err")
  [ "$status" = "$want_status" ] || fail "[$code] status $status, wanted $want_status"
  [ "$out" = out ] || fail "[$code] standard output: $out"
  # The program's own line first; bash may add its word for a signal.
  [ "$(head -n 1 <<<"$err")" = err ] || fail "[$code] standard error: $err"
  case $(tail -n 1 <<<"$err") in
  "make run: $want_line"*) ;;
  *) fail "[$code] standard error: $err" ;;
  esac
done

args=$("$run" printf '[%s]' a 'b c' '' 2>/dev/null)
[ "$args" = '[a][b c][]' ] || fail "arguments reached the program as $args"

[ "$failures" -eq 0 ] || exit 1
echo "ok: ${#cases[@]} statuses"
