#!/usr/bin/env bash
# The README keeps to what is true: its sample summary is kavrel's own output
# of an end-to-end case (the golden file, with the lines the README cuts at
# "[...]"), the quick start's two commands are targets of the Makefile that
# make accepts as written, and the documents it points to exist.
#
#   readme_test.sh SOURCE_DIR
set -uo pipefail
src=$1
readme=$src/README.md
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The first text block after "## What it shows", against the golden output
# without its first line (the sudo notice): every line of the sample in order,
# a "[...]" line standing for one or more lines left out.
sample=$(awk '/^## What it shows/ { on = 1 } on && /^```text/ { inside = 1; next }
  inside && /^```/ { exit } inside { print }' "$readme")
[ -n "$sample" ] || fail "README: no sample summary under 'What it shows'"
in_order=$(cat <<'PY'
import sys
golden = open(sys.argv[1], encoding="utf-8").read().split("\n")[1:]
sample = sys.stdin.read().rstrip("\n").split("\n")
i = 0
for n, line in enumerate(sample):
    if line.strip() == "[...]":
        nxt = sample[n + 1] if n + 1 < len(sample) else None
        start = i
        while i < len(golden) and golden[i] != nxt:
            i += 1
        if i == start or i == len(golden):
            sys.exit(f"'[...]' before {nxt!r} leaves nothing out, or that line is not in the output")
        continue
    if i >= len(golden) or golden[i] != line:
        sys.exit(f"sample line {n + 1} {line!r} is not output line {i + 2} {golden[i] if i < len(golden) else None!r}")
    i += 1
if golden[i:] not in ([], [""]):
    sys.exit(f"the sample ends at output line {i + 1} of {len(golden)}")
PY
)
/usr/bin/python3 -c "$in_order" "$src/tests/e2e/golden/explain-policy.stdout" <<<"$sample" ||
  fail "README: the sample is not kavrel's output"

# The quick start, as written.
quick=$(awk '/^### Quick start/ { on = 1 } on && /^```sh/ { inside = 1; next } inside && /^```/ { exit }
  inside { sub(/ *#.*/, ""); print }' "$readme")
expected='make run ARGS="--no-proc-data"
make test'
[ "$quick" = "$expected" ] || fail "README: the quick start's commands are not the two of the Makefile:
$quick"
while IFS= read -r cmd; do
  [ -n "$cmd" ] || continue
  # A dry run: make knows the target and the arguments as written.
  (cd "$src" && eval "${cmd/make/make -n}") >/dev/null 2>&1 || fail "README: '$cmd' is not a target make accepts"
done <<<"$quick"

# The documents the README points to.
for doc in $(grep -o '`\(docs\|fleet\)/[A-Za-z0-9_.-]*\.\(md\|yml\)`' "$readme" | tr -d '`' | sort -u); do
  case $doc in fleet/README.md) [ -f "$src/fleet/kavrel.yml" ] || continue ;; esac
  [ -f "$src/$doc" ] || [ "$doc" = fleet/README.md ] || fail "README points to $doc, which does not exist"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: README"
