#!/usr/bin/env bash
# The built man page renders without a warning, and its OPTIONS section
# describes exactly the options that the program's help lists.
#
#   man_page_test.sh MAN_PAGE KAVREL
set -uo pipefail

page=$1 kavrel=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

command -v man >/dev/null || { echo "FAIL: man not found (scripts/install-deps)"; exit 1; }
[ -s "$page" ] || { echo "FAIL: $page was not built"; exit 1; }

for width in 80 60; do
  warnings=$(MANWIDTH=$width man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "rendering at $width columns warns: $warnings"
done

rendered=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
# Item headings of OPTIONS: lines indented by seven spaces that begin with "-".
in_man=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$rendered" | sed -n 's/^       \(-.*\)$/\1/p' |
  grep -o -- '--\?[a-z][a-z-]*' | sort -u)
in_help=$(COLUMNS=80 "$kavrel" --help | sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//' |
  grep -o -- '--\?[a-z][a-z-]*' | sort -u)
[ -n "$in_help" ] || fail "no options found in the help"
if [ "$in_man" != "$in_help" ]; then
  fail "the man page's options differ from the help's:"
  diff <(echo "$in_help") <(echo "$in_man") | sed 's/^/  /'
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: $(wc -l <<<"$in_help") options, no warnings"
