#!/usr/bin/env bash
# The licence notice beside each single executable in DIST: there, for the
# same architecture, naming the libsepol the tree keeps (its version and every
# change in its patches/) and every library the notice's list names with its
# notices and licence texts in full. Exit 77 means skipped.
#
#   bundle_licences_test.sh DIST SOURCE_ROOT
set -uo pipefail
export LC_ALL=C
dist=$1 root=$(cd "$2" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

shopt -s nullglob
bundles=()
for f in "$dist"/kavrel-x86_64 "$dist"/kavrel-aarch64; do [ -f "$f" ] && bundles+=("$f"); done
if [ ${#bundles[@]} -eq 0 ]; then
  echo "SKIP: no single executable in $dist (make bundle builds them)"
  exit 77
fi
sepol=("$root"/third_party/libsepol-*/)
[ ${#sepol[@]} -eq 1 ] || { echo "FAIL: not one libsepol in third_party/: ${sepol[*]}"; exit 1; }
sepol_version=$(head -n 1 "${sepol[0]}VERSION")
patches=("${sepol[0]}"patches/*.patch)

for bundle in "${bundles[@]}"; do
  arch=${bundle##*/kavrel-}
  notice=$bundle.licences.txt
  if [ ! -f "$notice" ]; then
    fail "$arch: no $notice beside the executable"
    continue
  fi
  head -n 1 "$notice" | grep -q "^The licences of kavrel-$arch," || fail "$arch: the notice is not for kavrel-$arch"
  # The list before the first rule, where the texts begin.
  list=$(sed '/^=====/q' "$notice")
  grep -q "^- libsepol $sepol_version, .* built from$" <<<"$list" ||
    fail "$arch: the notice does not name the libsepol $sepol_version built from third_party/"
  for p in "${patches[@]}"; do
    grep -q "patches/${p##*/}" <<<"$list" || fail "$arch: the notice does not name the change patches/${p##*/}"
  done
  for title in 'kavrel' "Debian's notices of libc6" "Debian's notices of libstdc++-" \
    "Debian's notices of liblzma-dev" "Debian's notices of nlohmann-json3-dev" \
    'The licence text LGPL-2.1' 'The licence text GPL-2' 'The licence text GPL-3'; do
    grep -qF -e "$title" "$notice" || fail "$arch: the notice has no part '$title'"
  done
  grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$notice" || fail "$arch: the notice lacks the GCC Runtime Library Exception"
  grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$notice" || fail "$arch: the notice lacks the LGPL's text"
  ! grep -q "$root" "$notice" || fail "$arch: the notice names paths of the build machine ($root)"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: licence notices beside ${bundles[*]##*/}"
