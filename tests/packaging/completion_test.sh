#!/usr/bin/env bash
# The generated bash completion, sourced into a plain bash and called as bash
# calls it (COMP_WORDS, COMP_CWORD), for option prefixes and for the values of
# --export and --fail-on in each form the parser takes.
#
#   completion_test.sh COMPLETION KAVREL
set -uo pipefail
export LC_ALL=C

script=$(realpath "$1") kavrel=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir"
touch "$work/dir/report.txt" "$work/dir/result one.txt" "$work/dir/other"

failures=0

# complete WORD... : the candidates for the last word, one a line, sorted
# (bash sorts them for display).
complete_words() {
  (cd "$work/dir" && bash --norc --noprofile -c '
    source "$1" || exit 3
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _kavrel kavrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 4
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$script" "$@" | sort)
}

check() {  # description, expected (lines, "" for none), words...
  local what=$1 want=$2
  shift 2
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: completing ${*@Q}"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

nl=$'\n'
files="other${nl}report.txt${nl}result one.txt"
check "an ambiguous prefix offers the four options it fits" \
  "--no-alternative-policies${nl}--no-avc-denials${nl}--no-avc-explanations${nl}--no-avc-stats" \
  kavrel --no-a
check "a unique prefix completes to its option" "--relabel-paths" kavrel --json --rel
check "the short help option" "-h" kavrel -h
check "no option begins so" "" kavrel --nothing
check "no positional arguments" "" kavrel rep
check "--export takes a file name" "$files" kavrel --export ""
check "--export takes a file name, with a prefix" "report.txt${nl}result one.txt" \
  kavrel --no-booleans --export re
check "an abbreviated --export takes a file name" "report.txt${nl}result one.txt" kavrel --exp re
check "--export= split at the equals sign" "$files" kavrel --export =
check "--export=re split at the equals sign" "report.txt${nl}result one.txt" kavrel --export = re
check "--export=re as one word" "--export=report.txt${nl}--export=result one.txt" \
  kavrel --export=re
check "--fail-on takes a severity" "high${nl}info${nl}low${nl}medium" kavrel --fail-on ""
check "--fail-on completes a severity's prefix" "medium" kavrel --json --fail m
check "--fail-on=l as one word" "--fail-on=low" kavrel --fail-on=l
check "--fail-on= split at the equals sign" "high" kavrel --fail-on = h
check "a flag takes no value after =" "" kavrel --json =
check "a flag takes no value after =, as one word" "" kavrel --json=

# An empty word offers every option: the same set as the help lists.
offered=$(complete_words kavrel "")
listed=$(COLUMNS=80 "$kavrel" --help | sed -n 's/^  \(-[^ ].*\)$/\1/p' | sed 's/  .*//' |
  grep -o -- '--\?[a-z][a-z-]*' | sort)
if [ -z "$listed" ] || [ "$offered" != "$listed" ]; then
  echo "FAIL: an empty word does not offer exactly the options of the help:"
  diff <(echo "$listed") <(echo "$offered") | sed 's/^/  /'
  failures=$((failures + 1))
fi

# Registered for the command name.
registered=$(bash --norc --noprofile -c 'source "$1"; complete -p kavrel' bash "$script")
[ "$registered" = "complete -F _kavrel kavrel" ] || {
  echo "FAIL: not registered for kavrel: $registered"
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ] || exit 1
echo "ok: completion"
