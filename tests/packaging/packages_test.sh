#!/usr/bin/env bash
# The four packages that `make packages` builds into dist/, checked with the
# real tools. Without "install": their file lists and fields, what they say
# they carry, lintian and rpmlint, the unpacked program, man page, completion,
# schema and copyright, and a second build that must give the same bytes. With
# "install" (root): each installed into a throw-away root with dpkg and with
# rpm, verified and removed.
#
#   packages_test.sh DIST_DIR VERSION [install]
#
# Exit 77 means skipped (the packages are not built, or "install" without root).
set -uo pipefail
export LC_ALL=C

dist=$(realpath -m "$1") version=$2 mode=${3:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
debs=("kavrel_${version}_amd64.deb" "kavrel_${version}_arm64.deb")
rpms=("kavrel-$version-1.x86_64.rpm" "kavrel-$version-1.aarch64.rpm")
for f in "${debs[@]}" "${rpms[@]}"; do
  if [ ! -f "$dist/$f" ]; then
    echo "SKIP: $dist/$f is not built (make packages builds it)"
    exit 77
  fi
done
if [ "$mode" = install ] && [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing with dpkg and rpm, even into a throw-away root, needs root"
  exit 77
fi
for tool in dpkg dpkg-deb rpm lintian rpmlint man; do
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

# --- installed and removed by the real package managers (root) -------------------

install_checks() {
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

  [ "$failures" -eq 0 ] || exit 1
  echo "ok: packages installed and removed"
  exit 0
}

[ "$mode" = install ] && install_checks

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
# The completion's directories belong to the system (Fedora's filesystem
# package), the licence texts to the package: Fedora has no common ones.
rpm_list='-rwxr-xr-x root:root /usr/bin/kavrel
-rw-r--r-- root:root /usr/share/bash-completion/completions/kavrel
drwxr-xr-x root:root /usr/share/kavrel
-rw-r--r-- root:root /usr/share/kavrel/report.schema.json
drwxr-xr-x root:root /usr/share/licenses/kavrel
-rw-r--r-- root:root /usr/share/licenses/kavrel/GPL-3
-rw-r--r-- root:root /usr/share/licenses/kavrel/LGPL-2.1
-rw-r--r-- root:root /usr/share/licenses/kavrel/LICENSE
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

  same "$arch .deb fields" "kavrel
$version
$arch
procps, sudo, policycoreutils, selinux-utils
auditd" "$(dpkg-deb -f "$deb" Package Version Architecture Recommends Suggests | cut -d' ' -f2-)"
  for field in Depends Pre-Depends Conflicts Breaks Provides; do
    [ -z "$(dpkg-deb -f "$deb" "$field")" ] || fail "$arch .deb has $field: $(dpkg-deb -f "$deb" "$field")"
  done
  same "$cpu .rpm fields" "kavrel $version 1 $cpu reproducible" \
    "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDHOST}' "$rpm_file")"
  same "$cpu .rpm recommends and suggests" "libselinux-utils policycoreutils procps-ng sudo | audit" \
    "$(rpm -qp --recommends "$rpm_file" | sort | tr '\n' ' ')| $(rpm -qp --suggests "$rpm_file")"
  # rpmlib() entries name features of rpm itself, not packages.
  same "$cpu .rpm requires no package" "" "$(rpm -qp --requires "$rpm_file" | grep -v '^rpmlib(')"
  # One place sets the maintainer and the home page; every field shows them.
  same "$cpu .rpm packager and URL equal the .deb's maintainer and home page" \
    "$(dpkg-deb -f "$deb" Maintainer Homepage | cut -d' ' -f2- | tr '\n' ' ')" \
    "$(rpm -qp --qf '%{PACKAGER}\n%{URL}\n' "$rpm_file" | tr '\n' ' ')"

  # What the executable carries: every library, by its Debian source package
  # with the exact version, and by its bundled() name.
  built_using=$(dpkg-deb -f "$deb" Built-Using)
  case $arch in
  amd64) sources="glibc:libc6-dev gcc-12:libstdc++-12-dev xz-utils:liblzma-dev nlohmann-json3:nlohmann-json3-dev" ;;
  arm64) sources="cross-toolchain-base:libc6-dev-arm64-cross glibc gcc-12-cross:libstdc++-12-dev-arm64-cross gcc-12 xz-utils nlohmann-json3" ;;
  esac
  # libsepol is a Debian package's only in a build against the system's.
  sepol_built=$(sed -n 's/^sepol_built=//p' "$root/build/release/packaging/package.env" 2>/dev/null || true)
  if [ -z "$sepol_built" ]; then
    case $arch in amd64) sources="$sources libsepol:libsepol-dev" ;; arm64) sources="$sources libsepol" ;; esac
  fi
  for source in $sources; do
    src=${source%%:*}
    want="$src (= "
    # Where this machine has the package, the version is its source's.
    [ "$source" = "$src" ] || want="$src (= $(dpkg-query -W -f='${source:Version}' "${source#*:}"))"
    case ", $built_using, " in
    *", $want"*) ;;
    *) fail "$arch .deb: Built-Using has no $want...: $built_using" ;;
    esac
  done
  provides=$(rpm -qp --provides "$rpm_file")
  for name in glibc libstdc++ libgcc xz-libs json libsepol; do
    awk -v want="bundled($name)" '$1 == want && $2 == "=" && $3 ~ /^[0-9][0-9.]*$/ { found = 1 }
      END { exit !found }' <<<"$provides" || fail "$cpu .rpm provides no bundled($name): $provides"
  done
  [ -z "$sepol_built" ] || grep -qx "bundled(libsepol) = $sepol_built" <<<"$provides" ||
    fail "$cpu .rpm provides no bundled(libsepol) = $sepol_built: $provides"
  same "$cpu .rpm licence" \
    "MIT AND LGPL-2.1-or-later AND BSD-3-Clause AND HPND AND ISC AND Inner-Net-2.0 AND SunPro AND GPL-3.0-or-later WITH GCC-exception-3.1 AND LicenseRef-Fedora-Public-Domain" \
    "$(rpm -qp --qf '%{LICENSE}' "$rpm_file")"

  mkdir -p "$work/x-$arch"
  dpkg-deb -x "$deb" "$work/x-$arch"
  cmp -s "$work/x-$arch/usr/bin/kavrel" "$dist/kavrel-$cpu" ||
    fail "$arch .deb: /usr/bin/kavrel is not dist/kavrel-$cpu"
  case $cpu in
  x86_64) want_machine="Advanced Micro Devices X86-64" ;;
  aarch64) want_machine=AArch64 ;;
  esac
  same "$arch executable's machine" "$want_machine" "$(machine_of "$work/x-$arch/usr/bin/kavrel")"

  # The copyright: kavrel under MIT as LICENSE says, the C library's notices
  # as Debian gives them, the GCC Runtime Library Exception quoted.
  copyright=$work/x-$arch/usr/share/doc/kavrel/copyright
  grep -qx 'Copyright: 2026 The kavrel developers' "$copyright" || fail "$arch copyright: kavrel's holder"
  grep -qx ' Permission is hereby granted, free of charge, to any person obtaining a copy' "$copyright" ||
    fail "$arch copyright: no MIT text"
  grep -qx 'License: GNU-C-Library-notices' "$copyright" && grep -q '^ \* The Sun RPC support' "$copyright" ||
    fail "$arch copyright: no notices of the GNU C Library"
  grep -qx ' 1. Grant of Additional Permission.' "$copyright" || fail "$arch copyright: the exception is not quoted"
  for embedded in glibc gcc liblzma nlohmann-json libsepol; do
    grep -qx "Files: embedded/$embedded/\*" "$copyright" || fail "$arch copyright: no paragraph for $embedded"
  done
done
grep -q 'Copyright (c) 2026 The kavrel developers' "$root/LICENSE" &&
  grep -q '^Permission is hereby granted, free of charge' "$root/LICENSE" || fail "LICENSE is not MIT's"

# --- lintian ------------------------------------------------------------------

lintian_out=$(cd "$dist" && lintian --pedantic "${debs[@]}" 2>&1 | grep -v '^running with root privileges')
# Every tag but the overridden ones would show here: errors must not, and a
# new warning is to be fixed or explained in the README.
[ -z "$lintian_out" ] || fail "lintian reports: $lintian_out"

# --- rpmlint --------------------------------------------------------------------

# With Fedora's conventions (rpmlint.toml); the rpmlintrc filters one tag, for
# the reason it gives.
rpmlint_out=$(cd "$dist" && rpmlint -c "$root/packaging/rpm/rpmlint.toml" \
  -r "$root/packaging/rpm/kavrel.rpmlintrc" "${rpms[@]}" 2>&1)
grep -q ' 0 errors, 0 warnings, 0 badness' <<<"$rpmlint_out" || fail "rpmlint reports: $rpmlint_out"

# --- the amd64 package in a throw-away root -------------------------------------

x=$work/x-amd64
if [ "$(uname -m)" = x86_64 ]; then
  help=$("$x/usr/bin/kavrel" --help)
  status=$?
  same "unpacked kavrel --help: status" 0 "$status"
  same "unpacked kavrel --help: first line" "usage: kavrel [-h] [--json] [--export FILENAME] [--no-booleans]" \
    "$(COLUMNS=80 "$x/usr/bin/kavrel" --help | head -n 1)"
  grep -q '^  --relabel-paths ' <<<"$help" || fail "unpacked kavrel --help lists no --relabel-paths"
  same "unpacked kavrel --version" "kavrel $version" "$("$x/usr/bin/kavrel" --version)"
fi
man_err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$x/usr/share/man/man1/kavrel.1.gz" 2>&1 >/dev/null)
same "the installed man page renders without warnings" "" "$man_err"
rendered=$(MANWIDTH=80 man -E UTF-8 -l "$x/usr/share/man/man1/kavrel.1.gz" 2>/dev/null)
grep -q '^       kavrel - report the SELinux configuration' <<<"$rendered" || fail "the installed man page has no NAME line"
same "the installed man page's footer" "kavrel $version" "$(tail -n 1 <<<"$rendered" | awk '{ print $1, $2 }')"
same "installed completion of --no-a" "--no-avc-stats --no-alternative-policies --no-avc-denials --no-avc-explanations" "$(
  bash --norc --noprofile -c 'source "$1"; COMP_WORDS=(kavrel --no-a); COMP_CWORD=1
    _kavrel kavrel --no-a kavrel; echo "${COMPREPLY[*]}"' bash \
    "$x/usr/share/bash-completion/completions/kavrel")"
/usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' \
  "$x/usr/share/kavrel/report.schema.json" || fail "the installed schema is not JSON"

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
