#!/usr/bin/env bash
# The built man page renders without a warning and without a word broken at a
# line end, names the version the program gives, and its OPTIONS section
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
  # A hyphen (ASCII or U+2010) ending a line right after a letter, digit or
  # the like: a word, option or path split across two lines.
  broken=$(MANWIDTH=$width man -E UTF-8 -l "$page" 2>/dev/null | grep -n -- '[^[:space:]][-‐]$')
  [ -z "$broken" ] || fail "at $width columns, lines end inside a word:"$'\n'"$broken"
done

# The footer names the source and version as the program does: "kavrel 0.1.0".
version=$("$kavrel" --version)
footer=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | tail -n 1)
case $footer in
"$version "*) ;;
*) fail "the footer '$footer' does not begin with '$version'" ;;
esac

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
