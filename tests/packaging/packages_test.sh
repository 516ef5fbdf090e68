#!/usr/bin/env bash
# The distribution packages that `make packages` (scripts/build-packages) put
# into DIST, built from source: the two source packages hold the same clean
# export of the tree, the binary packages hold the program linked against the
# system's libraries (libsepol statically), stripped into their -dbgsym and
# -debuginfo packages; lintian --pedantic and rpmlint (Fedora's settings) are
# quiet; the packaging files agree with the build on the version, the
# maintainer and the home page.
#
#   packages_test.sh DIST VERSION           the packages as files
#   packages_test.sh DIST VERSION install   each installed into a throw-away
#                                           root, run, and removed (root)
#
# The install roots are Debian minbase roots made by debootstrap from Debian's
# archive once and kept as tarballs in KAVREL_PACKAGING_CACHE (the build
# tree); the .rpm goes into such a root through `rpm --root`, with --nodeps as
# Debian has none of Fedora's packages. Exit 77 means skipped.
set -uo pipefail
export LC_ALL=C

dist=$(cd "$1" 2>/dev/null && pwd) || dist=$1
version=$2 mode=${3:-files}
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${KAVREL_PACKAGING_CACHE:-$root/build/packaging-cache}

debs=("kavrel_${version}_amd64.deb" "kavrel_${version}_arm64.deb")
rpms=("kavrel-$version-1.x86_64.rpm" "kavrel-$version-1.aarch64.rpm")
for f in "kavrel_$version.dsc" "kavrel-$version-1.src.rpm" "${debs[@]}" "${rpms[@]}"; do
  if [ ! -f "$dist/$f" ]; then
    echo "SKIP: $dist/$f is not built (make packages builds it)"
    exit 77
  fi
done
if [ "$mode" = install ] && [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages into throw-away roots (chroot, mounts) needs root"
  exit 77
fi

mkdir -p "$root/build"
work=$(mktemp -d "$root/build/packages-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# lintian's and rpm's scratch files (mldbm-*, .rpmdb) stay in here.
export TMPDIR=$work HOME=$work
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

# =============================================================================
# Installed into throw-away roots (root)
# =============================================================================

# A Debian 12 minbase root with python3 (which the fleet's commands need) for
# a Debian architecture, unpacked afresh from its cached tarball (made once
# with debootstrap).
fresh_root() { # debian-arch dir
  local arch=$1 dir=$2 tarball=$cache/bookworm-minbase-python3-$1.tar.gz
  if [ ! -f "$tarball" ]; then
    mkdir -p "$cache"
    local boot=$cache/bootstrap-$arch.tmp
    rm -rf "$boot"
    echo "making $tarball with debootstrap (once)"
    debootstrap --arch="$arch" --variant=minbase --include=python3 bookworm "$boot" http://deb.debian.org/debian \
      >"$cache/debootstrap-$arch.log" 2>&1 || return 1
    tar -C "$boot" -czf "$tarball.tmp" . && mv "$tarball.tmp" "$tarball"
    rm -rf "$boot"
  fi
  mkdir -p "$dir" && tar -C "$dir" -xzf "$tarball"
}

# in_root dir command...: run in the root with its own /proc, in a private
# mount namespace that ends with it.
in_root() {
  local dir=$1
  shift
  unshare --mount --propagation private sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
    "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

# The regular files of a root outside the package managers' own records and
# the run-time state under /run (kavrel's turn lock), which is a tmpfs.
root_files() { (cd "$1" && find . -xdev -type f -not -path './var/lib/dpkg/*' -not -path './var/lib/rpm/*' \
  -not -path './run/*' \
  -not -path './var/log/*' -not -path './var/cache/*' -not -path './usr/lib/sysimage/*' -not -path './tmp/*' |
  sort); }

# kavrel in the root: its version, and a report of a machine without SELinux
# (status 1) as a JSON document that names the host and ends with its version.
run_checks() { # what dir
  local what=$1 dir=$2 out status
  same "$what: kavrel --version" "kavrel $version" "$(in_root "$dir" kavrel --version 2>&1)"
  out=$(in_root "$dir" kavrel --json --no-proc-data --no-ps-overview 2>"$work/run.err")
  status=$?
  same "$what: kavrel --json status (no SELinux in the root)" 1 "$status"
  /usr/bin/python3 -c 'import json, sys
d = json.loads(sys.stdin.read())
assert d["present"] is False and list(d)[-1] == "kavrel_version" and d["host_name"], d' <<<"$out" ||
    fail "$what: the report is not the document expected: $(head -c 400 <<<"$out") $(cat "$work/run.err")"
  out=$(in_root "$dir" kavrel --no-proc-data --no-ps-overview 2>&1)
  grep -q 'SELinux' <<<"$out" || fail "$what: the console summary says nothing of SELinux: $out"
  if [ -e "$dir/usr/bin/kavrel-fleet-summarize" ]; then
    out=$(in_root "$dir" kavrel-fleet-summarize --help 2>&1) ||
      fail "$what: kavrel-fleet-summarize --help: $out"
  fi
}

install_checks() {
  command -v debootstrap >/dev/null || { fail "debootstrap not found (scripts/install-deps)"; return; }
  "$root/scripts/enable-binfmt" >/dev/null 2>&1 || { fail "AArch64 programs cannot run here (scripts/enable-binfmt)"; return; }
  local pair arch cpu r before
  for pair in amd64:x86_64 arm64:aarch64; do
    arch=${pair%%:*} cpu=${pair#*:}
    if ! fresh_root "$arch" "$work/deb-$arch"; then
      echo "SKIP: debootstrap of a Debian $arch root failed (see $cache/debootstrap-$arch.log)"
      exit 77
    fi
    r=$work/deb-$arch
    before=$(root_files "$r")
    cp "$dist/kavrel_${version}_$arch.deb" "$r/tmp/kavrel.deb"
    if in_root "$r" dpkg -i /tmp/kavrel.deb >"$work/dpkg.log" 2>&1; then
      run_checks "$arch .deb" "$r"
      in_root "$r" dpkg -V kavrel >"$work/dpkg.log" 2>&1 || fail "$arch: dpkg -V after installing: $(cat "$work/dpkg.log")"
      in_root "$r" dpkg -P kavrel >"$work/dpkg.log" 2>&1 || fail "$arch: dpkg -P: $(cat "$work/dpkg.log")"
      rm -f "$r/tmp/kavrel.deb"
      same "$arch .deb: files left after dpkg -P" "$before" "$(root_files "$r")"
    else
      fail "$arch: dpkg -i: $(cat "$work/dpkg.log")"
    fi

    # The .rpm into a fresh root of the same architecture.
    rm -rf "$r"
    fresh_root "$arch" "$r" || { fail "$arch root: unpacking failed"; continue; }
    before=$(root_files "$r")
    local rpm_file=$dist/kavrel-$version-1.$cpu.rpm
    # Fedora's database place in the root (Debian's rpm defaults to ~/.rpmdb).
    local db=(--root "$r" --dbpath /var/lib/rpm)
    if rpm "${db[@]}" --initdb && rpm "${db[@]}" -i --nodeps --ignorearch "$rpm_file" >"$work/rpm.log" 2>&1; then
      run_checks "$cpu .rpm" "$r"
      rpm "${db[@]}" -V --nodeps kavrel >"$work/rpm.log" 2>&1 || fail "$cpu: rpm -V after installing: $(cat "$work/rpm.log")"
      rpm "${db[@]}" -e --nodeps kavrel >"$work/rpm.log" 2>&1 || fail "$cpu: rpm -e: $(cat "$work/rpm.log")"
      same "$cpu .rpm: files left after rpm -e" "$before" "$(root_files "$r")"
    else
      fail "$cpu: rpm -i: $(cat "$work/rpm.log")"
    fi
    rm -rf "$r"
  done
}

if [ "$mode" = install ]; then
  install_checks
  [ "$failures" -eq 0 ] || exit 1
  echo "ok: packages installed, run and removed"
  exit 0
fi

# =============================================================================
# The packages as files
# =============================================================================

for tool in dpkg-deb dpkg-source rpm rpm2cpio cpio lintian rpmlint readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (scripts/install-deps)"; exit 1; }
done

# --- the packaging files agree with the build -----------------------------------

contact_name=$(sed -n 's/^set(KAVREL_CONTACT_NAME "\(.*\)"$/\1/p' "$root/CMakeLists.txt")
contact_email=$(sed -n 's/^set(KAVREL_CONTACT_EMAIL "\(.*\)"$/\1/p' "$root/CMakeLists.txt")
homepage=$(sed -n 's/^set(KAVREL_HOMEPAGE "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
maintainer="$contact_name <$contact_email>"
rpm_recipe=$root/packaging/rpm/kavrel.spec
same "debian/changelog's version" "$version" "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
same "debian/changelog's maintainer" "$maintainer" \
  "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Maintainer)"
same "debian/control's maintainer and home page" "$maintainer $homepage" \
  "$(sed -n -e 's/^Maintainer: //p' "$root/debian/control") $(sed -n 's/^Homepage: //p' "$root/debian/control")"
same "the rpm recipe's version and URL" "$version $homepage" \
  "$(rpmspec -q --srpm --qf '%{VERSION} %{URL}' "$rpm_recipe" 2>/dev/null)"
grep -q "^\* .* $maintainer - $version-1\$" "$rpm_recipe" || fail "the rpm recipe's changelog names no $maintainer - $version-1"

# --- two source packages, one clean export -----------------------------------

mkdir "$work/src-deb" "$work/src-rpm"
(cd "$work/src-deb" && dpkg-source -x "$dist/kavrel_$version.dsc" tree) >/dev/null 2>&1 ||
  fail "dpkg-source -x of the .dsc failed"
(cd "$work/src-rpm" && rpm2cpio "$dist/kavrel-$version-1.src.rpm" | cpio -idm --quiet) ||
  fail "the SRPM does not unpack"
same "the SRPM's members" "kavrel-$version.tar.gz
kavrel.spec" "$(cd "$work/src-rpm" && ls)"
mkdir "$work/src-rpm/tree"
tar -xzf "$work/src-rpm/kavrel-$version.tar.gz" -C "$work/src-rpm/tree" --strip-components=1
# dpkg-source leaves out the files of version control (.gitignore).
same "the two source packages hold the same tree" "" \
  "$(diff -r -x .gitignore "$work/src-deb/tree" "$work/src-rpm/tree" 2>&1 | head -20)"
same "generated files in the source (build trees, packages, Python byte code)" "" \
  "$(cd "$work/src-rpm/tree" && find . \( -name build -o -name dist -o -name '*.pyc' -o -name __pycache__ \
    -o -name '*.o' -o -name CMakeCache.txt \) -print | sort)"
same "the SRPM's name in the binary rpm's header" "kavrel-$version-1.src.rpm" \
  "$(rpm -qp --qf '%{SOURCERPM}' "$dist/${rpms[0]}")"

# --- the binary packages ------------------------------------------------------

deb_list='./usr/bin/kavrel
./usr/share/bash-completion/completions/kavrel
./usr/share/doc/kavrel/changelog.gz
./usr/share/doc/kavrel/copyright
./usr/share/kavrel/report.schema.json
./usr/share/man/man1/kavrel.1.gz'
rpm_list="/usr/bin/kavrel
/usr/share/bash-completion/completions/kavrel
/usr/share/doc/kavrel/README.md
/usr/share/kavrel/report.schema.json
/usr/share/licenses/kavrel/LICENSE
/usr/share/man/man1/kavrel.1.gz"

# Where the tree has the fleet's install rules, the packages carry its files
# too: the command, and the playbook and the rest under /usr/share/kavrel/fleet.
if [ -f "$work/src-rpm/tree/fleet/CMakeLists.txt" ]; then
  deb_list=$(sort <<<"$deb_list
./usr/bin/kavrel-fleet-summarize
./usr/share/kavrel/docs/fleet.png
./usr/share/man/man1/kavrel-fleet-summarize.1.gz")
  rpm_list=$(sort <<<"$rpm_list
/usr/share/kavrel/docs/fleet.png
/usr/share/man/man1/kavrel-fleet-summarize.1.gz")
fi
not_fleet() { grep -v '/usr/share/kavrel/fleet/'; }

for pair in amd64:x86_64:ld-linux-x86-64.so.2 arm64:aarch64:ld-linux-aarch64.so.1; do
  IFS=: read -r arch cpu loader <<<"$pair"
  deb=$dist/kavrel_${version}_$arch.deb
  rpm_file=$dist/kavrel-$version-1.$cpu.rpm
  same "$arch .deb files" "$deb_list" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | not_fleet | sort)"
  # Fedora's documentation and licence directories carry no version; Debian's
  # rpm writes them as Fedora does not.
  same "$cpu .rpm files" "$rpm_list" \
    "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" | awk '$1 !~ /^[dl]/ { print $2 }' |
      sed "s|-$version/|/|" | not_fleet | sort)"
  if [ -f "$work/src-rpm/tree/fleet/CMakeLists.txt" ]; then
    same "$cpu .rpm: the fleet's command, a link to the summariser" \
      "lrwxrwxrwx /usr/bin/kavrel-fleet-summarize ../share/kavrel/fleet/summarize" \
      "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES} %{FILELINKTOS}\n]' "$rpm_file" | grep ' /usr/bin/kavrel-fleet-summarize ')"
  fi
  same "$arch .deb fields" "kavrel $version $arch" \
    "$(dpkg-deb -W --showformat='${Package} ${Version} ${Architecture}' "$deb")"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 libgcc-s1; do
    case ", $depends," in *", $lib,"* | *", $lib ("*) ;; *) fail "$arch .deb does not depend on $lib: $depends" ;; esac
  done
  case $depends in *sepol*) fail "$arch .deb depends on a shared libsepol: $depends" ;; esac
  sepol=$(dpkg-deb -f "$deb" Built-Using)
  [[ $sepol =~ ^libsepol\ \(=\ [0-9][^\)]*\)$ ]] || fail "$arch .deb: Built-Using is not libsepol's alone: $sepol"
  same "$arch .deb recommends and suggests" "policycoreutils, procps, selinux-utils, sudo | auditd" \
    "$(dpkg-deb -f "$deb" Recommends) | $(dpkg-deb -f "$deb" Suggests)"
  same "$cpu .rpm recommends and suggests" "libselinux-utils policycoreutils procps-ng sudo | audit" \
    "$(rpm -qp --recommends "$rpm_file" | sort | tr '\n' ' ')| $(rpm -qp --suggests "$rpm_file")"
  requires=$(rpm -qp --requires "$rpm_file")
  for lib in 'libc.so.6' 'libstdc++.so.6'; do
    grep -q "^$lib" <<<"$requires" || fail "$cpu .rpm requires no $lib: $requires"
  done
  ! grep -qi sepol <<<"$requires" || fail "$cpu .rpm requires a shared libsepol"
  same "$cpu .rpm licence" "MIT AND LGPL-2.1-or-later" "$(rpm -qp --qf '%{LICENSE}' "$rpm_file")"

  # The program: built from source, dynamically linked, stripped; its debug
  # information in the -dbgsym and -debuginfo packages, by build ID. Not the
  # single executable (which carries its payload section).
  for kind in deb rpm; do
    x=$work/x-$kind-$arch
    mkdir -p "$x"
    if [ $kind = deb ]; then
      dpkg-deb -x "$deb" "$x"
      dpkg-deb -x "$dist/kavrel-dbgsym_${version}_$arch.deb" "$x"
    else
      (cd "$x" && rpm2cpio "$rpm_file" | cpio -idm --quiet &&
        rpm2cpio "$dist/kavrel-debuginfo-$version-1.$cpu.rpm" | cpio -idm --quiet)
    fi
    prog=$x/usr/bin/kavrel
    # The system's C and C++ libraries, and no libsepol: that is linked in.
    needed=$(readelf -dW "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ')
    [[ " $needed" == *" libc.so.6 "* && " $needed" == *" libstdc++.so.6 "* ]] ||
      fail "$arch $kind: the program needs no libc.so.6 or libstdc++.so.6: $needed"
    for lib in $needed; do
      case $lib in libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1 | "$loader") ;;
      *) fail "$arch $kind: the program needs $lib" ;;
      esac
    done
    readelf -lW "$prog" | grep -q "Requesting program interpreter: /lib.*/$loader\]" ||
      fail "$arch $kind: the program's interpreter is not the system's $loader"
    ! readelf -SW "$prog" | grep -q ' \.symtab ' || fail "$arch $kind: the program is not stripped"
    ! readelf -SW "$prog" | grep -q ' \.zarlo\.archive ' || fail "$arch $kind: the package carries the single executable"
    id=$(readelf -nW "$prog" | sed -n 's/.*Build ID: //p')
    debug=$(find "$x/usr/lib/debug" -name '*.debug' | head -n 1)
    [ -n "$id" ] && [ -n "$debug" ] && [ "$(readelf -nW "$debug" 2>/dev/null | sed -n 's/.*Build ID: //p')" = "$id" ] ||
      fail "$arch $kind: no debug file with the program's build ID $id"
    readelf -SW "$debug" 2>/dev/null | grep -q ' \.debug_info ' || fail "$arch $kind: the debug file has no .debug_info"
    # The system's libsepol.a, not the copy the tree keeps for the single
    # executables: no compilation unit of the program comes from third_party/.
    ! readelf --debug-dump=info "$debug" 2>/dev/null | grep -q 'third_party/libsepol' ||
      fail "$arch $kind: the program is built with the libsepol of third_party/, not the system's"
  done
  same "$arch: the .deb and the .rpm carry the same man page" "" \
    "$(cmp "$work/x-deb-$arch/usr/share/man/man1/kavrel.1.gz" "$work/x-rpm-$arch/usr/share/man/man1/kavrel.1.gz" 2>&1 |
      grep -v 'differ' || true)"
done

# The copyright file: machine-readable, kavrel's own licence as LICENSE says.
copyright=$work/x-deb-amd64/usr/share/doc/kavrel/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "debian/copyright is not in the machine-readable format"
grep -qx 'Copyright: 2026 The kavrel developers' "$copyright" || fail "copyright: kavrel's holder"
# Every library the source tree keeps has a paragraph of its own, with a
# licence other than kavrel's.
for dir in "$work/src-deb/tree/third_party"/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  licence=$(awk -v f="Files: third_party/$name/*" '$0 == f { on = 1; next }
    on && /^License: / { print $2; exit } on && /^$/ { exit }' "$copyright")
  [ -n "$licence" ] && [ "$licence" != Expat ] ||
    fail "copyright: no paragraph of its own for third_party/$name/ (licence: ${licence:-none})"
done
grep -q 'Copyright (c) 2026 The kavrel developers' "$root/LICENSE" &&
  grep -q '^Permission is hereby granted, free of charge' "$root/LICENSE" || fail "LICENSE is not MIT's"

# The installed man page renders, the completion completes, the schema parses.
x=$work/x-deb-amd64
for page in "$x"/usr/share/man/man1/*.1.gz; do
  man_err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  same "the installed man page ${page##*/} renders without warnings" "" "$man_err"
done
same "installed completion of --no-a" "--no-avc-stats --no-alternative-policies --no-avc-denials --no-avc-explanations" "$(
  bash --norc --noprofile -c 'source "$1"; COMP_WORDS=(kavrel --no-a); COMP_CWORD=1
    _kavrel kavrel --no-a kavrel; echo "${COMPREPLY[*]}"' bash \
    "$x/usr/share/bash-completion/completions/kavrel")"
/usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$x/usr/share/kavrel/report.schema.json" ||
  fail "the installed schema is not JSON"

# --- lintian and rpmlint --------------------------------------------------------

# Every tag but the overridden ones would show: an error or a warning is to
# be fixed, or overridden in debian/ with its reason.
lintian_out=$(cd "$dist" && lintian --pedantic "kavrel_${version}.dsc" "kavrel_${version}_amd64.changes" \
  "kavrel_${version}_arm64.changes" 2>&1 | grep -v '^running with root privileges')
same "lintian --pedantic" "" "$lintian_out"
rpmlint_out=$(cd "$dist" && rpmlint -c "$root/packaging/rpm/rpmlint.toml" -r "$root/packaging/rpm/kavrel.rpmlintrc" \
  "kavrel-$version-1.src.rpm" "${rpms[@]}" "kavrel-debuginfo-$version-1.x86_64.rpm" \
  "kavrel-debuginfo-$version-1.aarch64.rpm" "$rpm_recipe" 2>&1)
grep -q ' 0 errors, 0 warnings, 0 badness' <<<"$rpmlint_out" || fail "rpmlint reports: $rpmlint_out"

[ "$failures" -eq 0 ] || exit 1
echo "ok: packages"
