#!/usr/bin/env bash
# What `cmake --install` puts under a DESTDIR, file by file, for two prefixes:
# each file in its FHS place with its mode, the same bytes as the build's own,
# nothing outside the DESTDIR and nothing else beside them. The fleet's files
# are checked where this tree has the fleet's install rules.
#
#   install_tree_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2

work=$(mktemp -d "$build/install-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# mode path, for each file the project installs, relative to the prefix.
expected='755 bin/kavrel
644 share/bash-completion/completions/kavrel
644 share/doc/kavrel/LICENSE
644 share/kavrel/report.schema.json
644 share/man/man1/kavrel.1'
fleet=0
if [ -f "$src/fleet/CMakeLists.txt" ]; then
  fleet=1
  # The command is a relative link to the summariser, which finds its
  # package beside itself; the README's picture goes with the fleet.
  expected+='
777 bin/kavrel-fleet-summarize
644 share/kavrel/docs/fleet.png
644 share/man/man1/kavrel-fleet-summarize.1'
fi

for prefix in /usr /opt/kavrel; do
  dest=$work/root${prefix//\//-}
  log=$work/install${prefix//\//-}.log
  if ! DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$log" 2>&1; then
    fail "cmake --install --prefix $prefix: $(cat "$log")"
    continue
  fi
  # Everything lands under DESTDIR and the prefix.
  outside=$(cd "$dest" && find . -mindepth 1 -not -type d | grep -v "^\.$prefix/" || true)
  [ -z "$outside" ] || fail "prefix $prefix: files outside the prefix: $outside"
  base=$dest$prefix
  # The fleet's directory holds files of its own choosing: named ones are
  # checked below, the rest are only listed here.
  actual=$(cd "$base" && find . -not -type d -not -path './share/kavrel/fleet/*' -printf '%m %P\n' | sort)
  [ "$actual" = "$(sort <<<"$expected")" ] ||
    fail "prefix $prefix: installed files differ:
$(diff <(sort <<<"$expected") <(printf '%s\n' "$actual"))"
  cmp -s "$base/bin/kavrel" "$build/kavrel/kavrel" || fail "prefix $prefix: bin/kavrel is not the build's program"
  cmp -s "$base/share/man/man1/kavrel.1" "$build/docs/kavrel.1" || fail "prefix $prefix: the man page is not the build's"
  cmp -s "$base/share/bash-completion/completions/kavrel" "$build/packaging/kavrel.bash-completion" ||
    fail "prefix $prefix: the completion is not the build's"
  cmp -s "$base/share/kavrel/report.schema.json" "$src/docs/report.schema.json" || fail "prefix $prefix: the schema differs"
  cmp -s "$base/share/doc/kavrel/LICENSE" "$src/LICENSE" || fail "prefix $prefix: the licence differs"
  [ "$("$base/bin/kavrel" --version 2>&1)" = "kavrel $(sed -n 's/^project(kavrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
    fail "prefix $prefix: the installed kavrel --version says $("$base/bin/kavrel" --version 2>&1)"
  if [ $fleet -eq 1 ]; then
    for f in kavrel.yml inventory.example.ini README.md; do
      [ -f "$base/share/kavrel/fleet/$f" ] || fail "prefix $prefix: share/kavrel/fleet/$f is not installed"
    done
    [ "$(readlink "$base/bin/kavrel-fleet-summarize")" = ../share/kavrel/fleet/summarize ] ||
      fail "prefix $prefix: bin/kavrel-fleet-summarize links to $(readlink "$base/bin/kavrel-fleet-summarize")"
    # The installed command finds its package where it was installed.
    "$base/bin/kavrel-fleet-summarize" --help >"$work/summarize.out" 2>&1 ||
      fail "prefix $prefix: the installed kavrel-fleet-summarize --help: $(cat "$work/summarize.out")"
  else
    [ ! -e "$base/share/kavrel/fleet" ] || fail "prefix $prefix: fleet files without the fleet's install rules"
  fi
done

[ $fleet -eq 1 ] || echo "note: fleet/CMakeLists.txt is not in this tree; its files were not checked"
[ "$failures" -eq 0 ] || exit 1
echo "ok: install tree"
