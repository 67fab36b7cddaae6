#!/usr/bin/env bash
# The lintian run cpack makes after every package (packaging/lintian.cmake) fails the packaging
# when lintian finds an error, and lets a package with warnings only pass:
#   lintian_gate_test.sh LINTIAN_SCRIPT
# Two small packages are made: one without its copyright file and changelog (errors for lintian),
# and the same with them (warnings only). The script runs as cpack runs it, with the package's
# file in CPACK_PACKAGE_FILES.
set -uo pipefail
gate=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

make_package() {  # name with-docs(yes|no): the .deb's path
  local root=$scratch/$1
  mkdir -p "$root/DEBIAN" "$root/usr/bin"
  printf '#!/bin/sh\necho hello\n' >"$root/usr/bin/zgate"
  chmod 755 "$root/usr/bin/zgate"
  cat >"$root/DEBIAN/control" <<CONTROL
Package: zgate
Version: 1.0
Architecture: all
Maintainer: Zorvane maintainers <maintainers@zorvane.invalid>
Section: admin
Priority: optional
Description: package for the lintian gate
 A package made to see how the lintian run of the packaging answers it.
CONTROL
  if [ "$2" = yes ]; then
    mkdir -p "$root/usr/share/doc/zgate"
    printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\nFiles: *\nCopyright: Zorvane maintainers\nLicense: Zorvane\n All rights reserved.\n' \
      >"$root/usr/share/doc/zgate/copyright"
    printf 'zgate (1.0) unstable; urgency=medium\n\n  * First.\n\n -- Zorvane maintainers <maintainers@zorvane.invalid>  Mon, 04 Jan 2027 00:00:00 +0000\n' |
      gzip -9 -n >"$root/usr/share/doc/zgate/changelog.gz"
  fi
  dpkg-deb --root-owner-group -b "$root" "$scratch/$1.deb" >/dev/null || { echo "dpkg-deb failed" >&2; exit 1; }
  echo "$scratch/$1.deb"
}

broken=$(make_package broken no)
sound=$(make_package sound yes)

out=$(cmake -DCPACK_PACKAGE_FILES="$broken" -P "$gate" 2>&1); status=$?
[ "$status" -ne 0 ] && ok "a package with lintian errors fails the packaging (status $status)" ||
  fail "a package with lintian errors passed: $out"
grep -q "lintian finds errors in $broken" <<<"$out" && grep -q "no-copyright-file" <<<"$out" &&
  ok "the failure names the package and lintian's error" || fail "the failure says: $out"

out=$(cmake -DCPACK_PACKAGE_FILES="$sound" -P "$gate" 2>&1); status=$?
[ "$status" -eq 0 ] && ok "the same package with its copyright and changelog passes" ||
  fail "a package without lintian errors failed (status $status): $out"
grep -q "^W: zgate" <<<"$out" && ok "it passes with lintian's warnings shown" || fail "no warning shown: $out"
! grep -q "^E: " <<<"$out" || fail "lintian found errors in the sound package: $out"

[ "$failures" -eq 0 ]
