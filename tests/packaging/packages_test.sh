#!/usr/bin/env bash
# The four packages that `make packages` builds into dist/, checked with the
# real tools: their file lists and fields, lintian, an install into a
# throw-away root with dpkg and with rpm, the installed program and man page,
# and a second build that must give the same bytes.
#
#   packages_test.sh DIST_DIR VERSION
#
# Exit 77 means skipped (the packages are not built).
set -uo pipefail
export LC_ALL=C

dist=$(realpath -m "$1") version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
debs=("kavrel_${version}_amd64.deb" "kavrel_${version}_arm64.deb")
rpms=("kavrel-$version-1.x86_64.rpm" "kavrel-$version-1.aarch64.rpm")
for f in "${debs[@]}" "${rpms[@]}"; do
  if [ ! -f "$dist/$f" ]; then
    echo "SKIP: $dist/$f is not built (make packages builds it)"
    exit 77
  fi
done
for tool in dpkg dpkg-deb rpm lintian man; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (scripts/install-deps)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
same() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    fail "$1:"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /'
  fi
}

# --- file lists and fields ----------------------------------------------------

deb_list='drwxr-xr-x 0/0 ./
drwxr-xr-x 0/0 ./usr/
drwxr-xr-x 0/0 ./usr/bin/
-rwxr-xr-x 0/0 ./usr/bin/kavrel
drwxr-xr-x 0/0 ./usr/share/
drwxr-xr-x 0/0 ./usr/share/bash-completion/
drwxr-xr-x 0/0 ./usr/share/bash-completion/completions/
-rw-r--r-- 0/0 ./usr/share/bash-completion/completions/kavrel
drwxr-xr-x 0/0 ./usr/share/doc/
drwxr-xr-x 0/0 ./usr/share/doc/kavrel/
-rw-r--r-- 0/0 ./usr/share/doc/kavrel/changelog.gz
-rw-r--r-- 0/0 ./usr/share/doc/kavrel/copyright
drwxr-xr-x 0/0 ./usr/share/kavrel/
-rw-r--r-- 0/0 ./usr/share/kavrel/report.schema.json
drwxr-xr-x 0/0 ./usr/share/lintian/
drwxr-xr-x 0/0 ./usr/share/lintian/overrides/
-rw-r--r-- 0/0 ./usr/share/lintian/overrides/kavrel
drwxr-xr-x 0/0 ./usr/share/man/
drwxr-xr-x 0/0 ./usr/share/man/man1/
-rw-r--r-- 0/0 ./usr/share/man/man1/kavrel.1.gz'
rpm_list='-rwxr-xr-x root:root /usr/bin/kavrel
drwxr-xr-x root:root /usr/share/bash-completion
drwxr-xr-x root:root /usr/share/bash-completion/completions
-rw-r--r-- root:root /usr/share/bash-completion/completions/kavrel
drwxr-xr-x root:root /usr/share/doc/kavrel
-rw-r--r-- root:root /usr/share/doc/kavrel/changelog
drwxr-xr-x root:root /usr/share/kavrel
-rw-r--r-- root:root /usr/share/kavrel/report.schema.json
drwxr-xr-x root:root /usr/share/licenses/kavrel
-rw-r--r-- root:root /usr/share/licenses/kavrel/copyright
-rw-r--r-- root:root /usr/share/man/man1/kavrel.1.gz'

machine_of() { readelf -hW "$1" | sed -n 's/^ *Machine: *//p'; }

for pair in amd64:x86_64 arm64:aarch64; do
  arch=${pair%%:*} cpu=${pair#*:}
  deb=$dist/kavrel_${version}_$arch.deb
  rpm_file=$dist/kavrel-$version-1.$cpu.rpm
  same "$arch .deb file list" "$deb_list" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner | awk '{ print $1, $2, $6 }')"
  same "$cpu .rpm file list" "$rpm_list" \
    "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$rpm_file")"

  same "$arch .deb fields" "kavrel $version $arch sudo" \
    "$(dpkg-deb -f "$deb" Package Version Architecture Recommends | cut -d' ' -f2- | tr '\n' ' ' | sed 's/ $//')"
  for field in Depends Pre-Depends Suggests Conflicts Breaks Provides; do
    [ -z "$(dpkg-deb -f "$deb" "$field")" ] || fail "$arch .deb has $field: $(dpkg-deb -f "$deb" "$field")"
  done
  same "$cpu .rpm fields" "kavrel $version 1 $cpu reproducible" \
    "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDHOST}' "$rpm_file")"
  same "$cpu .rpm recommends" "sudo" "$(rpm -qp --recommends "$rpm_file")"
  # rpmlib() entries name features of rpm itself, not packages.
  same "$cpu .rpm requires no package" "" "$(rpm -qp --requires "$rpm_file" | grep -v '^rpmlib(')"

  mkdir -p "$work/x-$arch"
  dpkg-deb -x "$deb" "$work/x-$arch"
  cmp -s "$work/x-$arch/usr/bin/kavrel" "$dist/kavrel-$cpu" ||
    fail "$arch .deb: /usr/bin/kavrel is not dist/kavrel-$cpu"
  case $cpu in
  x86_64) want_machine="Advanced Micro Devices X86-64" ;;
  aarch64) want_machine=AArch64 ;;
  esac
  same "$arch executable's machine" "$want_machine" "$(machine_of "$work/x-$arch/usr/bin/kavrel")"
done

# --- lintian ------------------------------------------------------------------

lintian_out=$(cd "$dist" && lintian --pedantic "${debs[@]}" 2>&1 | grep -v '^running with root privileges')
# Every tag but the overridden ones would show here: errors must not, and a
# new warning is to be fixed or explained in the README.
[ -z "$lintian_out" ] || fail "lintian reports: $lintian_out"

# --- the amd64 package in a throw-away root -------------------------------------

x=$work/x-amd64
if [ "$(uname -m)" = x86_64 ]; then
  help=$("$x/usr/bin/kavrel" --help)
  status=$?
  same "unpacked kavrel --help: status" 0 "$status"
  same "unpacked kavrel --help: first line" "usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]" \
    "$(COLUMNS=80 "$x/usr/bin/kavrel" --help | head -n 1)"
  grep -q '^  --relabel-paths ' <<<"$help" || fail "unpacked kavrel --help lists no --relabel-paths"
fi
man_err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$x/usr/share/man/man1/kavrel.1.gz" 2>&1 >/dev/null)
same "the installed man page renders without warnings" "" "$man_err"
MANWIDTH=80 man -E UTF-8 -l "$x/usr/share/man/man1/kavrel.1.gz" 2>/dev/null |
  grep -q '^       kavrel - report the SELinux configuration' || fail "the installed man page has no NAME line"
same "installed completion of --no-a" "--no-avc-stats --no-alternative-policies --no-avc-denials" "$(
  bash --norc --noprofile -c 'source "$1"; COMP_WORDS=(kavrel --no-a); COMP_CWORD=1
    _kavrel kavrel --no-a kavrel; echo "${COMPREPLY[*]}"' bash \
    "$x/usr/share/bash-completion/completions/kavrel")"
/usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' \
  "$x/usr/share/kavrel/report.schema.json" || fail "the installed schema is not JSON"

# --- installed and removed by the real package managers -------------------------

dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
if dpkg --root="$dpkg_root" --force-script-chrootless -i "$dist/${debs[0]}" >"$work/dpkg.log" 2>&1; then
  cmp -s "$dpkg_root/usr/bin/kavrel" "$dist/kavrel-x86_64" || fail "dpkg installed another /usr/bin/kavrel"
  dpkg --root="$dpkg_root" --force-script-chrootless -V kavrel >>"$work/dpkg.log" 2>&1 ||
    fail "dpkg -V finds changes after installing: $(cat "$work/dpkg.log")"
  dpkg --root="$dpkg_root" --force-script-chrootless -P kavrel >>"$work/dpkg.log" 2>&1 ||
    fail "dpkg -P failed: $(cat "$work/dpkg.log")"
  left=$(cd "$dpkg_root" && find usr -type f 2>/dev/null)
  same "files left after dpkg -P" "" "$left"
else
  fail "dpkg -i failed: $(cat "$work/dpkg.log")"
fi

for r in "${rpms[@]}"; do
  rpm_root=$work/rpm-root-${r%.rpm}
  mkdir -p "$rpm_root"
  if rpm --root "$rpm_root" --initdb && rpm --root "$rpm_root" -i --ignorearch --nosignature \
    "$dist/$r" >"$work/rpm.log" 2>&1; then
    cpu=${r%.rpm}
    cpu=${cpu##*.}
    cmp -s "$rpm_root/usr/bin/kavrel" "$dist/kavrel-$cpu" || fail "$r installed another /usr/bin/kavrel"
    rpm --root "$rpm_root" -V kavrel >>"$work/rpm.log" 2>&1 || fail "rpm -V after installing $r: $(cat "$work/rpm.log")"
    rpm --root "$rpm_root" -e kavrel >>"$work/rpm.log" 2>&1 || fail "rpm -e failed: $(cat "$work/rpm.log")"
    same "files left after rpm -e of $r" "" "$(cd "$rpm_root" && find usr -type f 2>/dev/null)"
  else
    fail "rpm -i of $r failed: $(cat "$work/rpm.log")"
  fi
done

# --- reproducible -----------------------------------------------------------------

# Built twice from copies of the executables with fresh times, the second time
# under another time zone and a stricter file-creation mask: the same bytes.
build_into() { # dir, then env assignments
  local dir=$1
  shift
  mkdir "$dir"
  cp "$dist/kavrel-x86_64" "$dist/kavrel-aarch64" "$dir/"
  (umask "${MASK:-022}" && env "$@" "$root/scripts/build-packages" --dist "$dir") >"$dir.log" 2>&1 ||
    fail "building into $dir failed: $(cat "$dir.log")"
}
build_into "$work/once"
sleep 1
MASK=077 build_into "$work/twice" TZ=Pacific/Kiritimati
for f in "${debs[@]}" "${rpms[@]}"; do
  cmp -s "$work/once/$f" "$work/twice/$f" || fail "$f differs when built again"
done

[ "$failures" -eq 0 ] || exit 1
echo "ok: packages"
