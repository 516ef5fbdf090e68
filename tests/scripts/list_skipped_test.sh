#!/usr/bin/env bash
# scripts/list-skipped over a JUnit file as ctest writes it: a test skipped by
# its exit status with a "SKIP:" line, GoogleTest's own skip, one that passed,
# and a file that does not exist.
set -uo pipefail

list=$(cd "$(dirname "$0")/../.." && pwd)/scripts/list-skipped
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case_xml() { # name status skipped? output
  printf '<testcase name="%s" status="%s">%s<system-out>%s</system-out></testcase>\n' \
    "$1" "$2" "${3:+<skipped message=\"SKIP_RETURN_CODE=77\"/>}" "$4"
}
{
  echo '<testsuite>'
  for c in no-selinux permissive-json export-ok; do
    case_xml "e2e.$c" notrun 1 "SKIP: needs root"
  done
  case_xml launcher.x86_64.noexec notrun 1 "SKIP: needs root"
  case_xml Run.OutputFails notrun 1 "run_test.cc:73: Skipped
SELinux here: the run would switch

[  SKIPPED ] Run.OutputFails (0 ms)"
  case_xml Records.Document run "" "[  PASSED  ] 1 test."
  echo '</testsuite>'
} >"$work/junit.xml"

got=$("$list" "$work/junit.xml" "$work/missing.xml" "$work/junit.xml")
want='Skipped: 5 tests (by name, over all presets)
  needs root: e2e.{no-selinux, permissive-json, export-ok}, launcher.x86_64.noexec
  SELinux here: the run would switch: Run.OutputFails'
if [ "$got" != "$want" ]; then
  echo "FAIL: list-skipped printed:"
  diff <(echo "$want") <(echo "$got")
  exit 1
fi
[ -z "$("$list" "$work/missing.xml")" ] || { echo "FAIL: output for no skipped test"; exit 1; }
echo "ok: list-skipped"
