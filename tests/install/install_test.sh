#!/usr/bin/env bash
# Installs the built program and checks what lands, as a user of the installed tree meets it:
#   install_test.sh BUILD prefix    cmake --install into a scratch prefix
#   install_test.sh BUILD destdir   cmake --install below DESTDIR, under the configured prefix
#   install_test.sh BUILD deb       the Debian package the README's command makes: its control
#                                   fields and file list, then its files unpacked into a scratch root
# Every file of the build's program folder must be installed, nothing else than the program's
# files, the launcher must find the installed program and the installed program must start;
# desktop-file-validate and polkit's DTD must accept the desktop entry and the action.
set -uo pipefail
build=$(realpath "$1") mode=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

program_folder_listing() {  # folder: "relative-path type" per entry, sorted
  (cd "$1" && find . -mindepth 1 -printf '%P %y\n' | LC_ALL=C sort)
}

# The files an install holds below its prefix, beside the program's folder.
expected_listing() {  # prefix path inside the tree, without the leading slash
  local p=${1:+$1/}
  {
    echo "${p}bin/zorvane"
    echo "${p}share/applications/org.zorvane.installer-maker.desktop"
    echo "${p}share/polkit-1/actions/org.zorvane.installer-maker.policy"
    echo "${p}share/doc/zorvane/copyright"
    echo "${p}share/doc/zorvane/changelog.gz"
    for size in 16 32 48 64 128 256; do echo "${p}share/icons/hicolor/${size}x${size}/apps/zorvane.png"; done
    (cd "$build/bin" && find . -mindepth 1 \( -type f -o -type l \) -printf "${p}lib/zorvane/%P\n")
  } | LC_ALL=C sort
}

# Checks of an installed tree: tree is the folder that holds every file installed, inside it the
# prefix lies at the relative path inside; prefix is where the files will run from.
check_tree() {
  local tree=$1 inside=$2 prefix=$3
  local at=$tree/$inside
  local folder=$at/lib/zorvane

  local want have
  want=$(program_folder_listing "$build/bin")
  have=$(program_folder_listing "$folder" 2>/dev/null)
  if [ -n "$want" ] && [ "$want" = "$have" ]; then
    ok "the program folder holds every file of the build's: $(echo "$want" | awk '{print $1}' | paste -sd' ')"
  else
    fail "the program folder differs from the build's"; diff <(echo "$want") <(echo "$have")
  fi

  want=$(expected_listing "$inside")
  have=$(cd "$tree" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
  [ "$want" = "$have" ] && ok "no file more or less than the program's" ||
    { fail "the installed files differ"; diff <(echo "$want") <(echo "$have"); }

  # Every library and program of the folder finds what it links, through its installed run path.
  local file missing
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    missing=$(ldd "$file" 2>&1 | grep 'not found')
    [ -z "$missing" ] && ok "$(basename "$file") finds its libraries" ||
      fail "$file: $missing"
  done < <(find "$folder" -type f -print0)

  local out status
  out=$("$at/bin/zorvane" --version 2>&1); status=$?
  [ "$status" -eq 0 ] && grep -qx "program: $folder/zorvane" <<<"$out" &&
    ok "the launcher finds the installed program: $(tr '\n' ' ' <<<"$out")" ||
    fail "launcher --version (status $status): $out"
  # Started through the launcher with no display, the installed program itself answers.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$at/bin/zorvane" 2>&1 </dev/null); status=$?
  [ "$status" -eq 1 ] && [[ "$out" == "zorvane: cannot show a window: DISPLAY is not set; "* ]] &&
    ok "the installed program starts and says it has no display" ||
    fail "the installed program without a display (status $status): $out"

  local desktop=$at/share/applications/org.zorvane.installer-maker.desktop
  out=$(desktop-file-validate "$desktop" 2>&1); status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] && ok "desktop-file-validate accepts the desktop entry" ||
    fail "desktop-file-validate: $out"
  grep -qx "Exec=$prefix/bin/zorvane" "$desktop" && ok "the desktop entry starts $prefix/bin/zorvane" ||
    fail "the desktop entry's $(grep '^Exec=' "$desktop") is not $prefix/bin/zorvane"
  grep -qx "Categories=System;" "$desktop" && ok "one main category" || fail "$(grep '^Categories=' "$desktop")"

  local policy=$at/share/polkit-1/actions/org.zorvane.installer-maker.policy
  out=$(xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" 2>&1); status=$?
  [ "$status" -eq 0 ] && ok "polkit's DTD accepts the action" || fail "xmllint: $out"
  local path
  path=$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")
  [ "$path" = "$prefix/lib/zorvane/zorvane" ] && ok "the action elevates $path" ||
    fail "the action names $path, not $prefix/lib/zorvane/zorvane"
}

case "$mode" in
  prefix)
    prefix=$scratch/tree/opt/zorvane
    cmake --install "$build" --prefix "$prefix" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
    check_tree "$scratch/tree" opt/zorvane "$prefix" ;;
  destdir)
    prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
    DESTDIR=$scratch/tree cmake --install "$build" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
    check_tree "$scratch/tree" "${prefix#/}" "$prefix" ;;
  deb)
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/log" 2>&1 ||
      { cat "$scratch/log"; exit 1; }
    debs=("$scratch"/package/zorvane_*.deb)
    [ -f "${debs[0]}" ] || { ls -R "$scratch/package"; exit 1; }
    deb=${debs[0]}
    echo "package: $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = zorvane ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
      fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # What the program loads or starts by name, and what it links (found by dpkg-shlibdeps).
    for package in p7zip-full ntfs-3g dosfstools exfatprogs fuse3 exfat-fuse fusefat mtools pkexec \
                   libqt6widgets6 libqt6gui6 libqt6core6 libblkid1 libc6; do
      grep -Eq "(^|, )$package( |,|$)" <<<"$depends" && ok "depends on $package" || fail "no dependency on $package"
    done
    # The README names every package it depends on by name (the libraries aside, which the
    # program links and the system resolves).
    readme=$(dirname "$0")/../../README.md
    for package in $(tr ',|' '\n\n' <<<"$depends" | awk '$1 !~ /^lib/ && NF == 1 { print $1 }'); do
      grep -q "\`$package\`" "$readme" && ok "the README names $package" || fail "the README does not name $package"
    done
    # What Debian asks of every package: a copyright file and a changelog (lintian ran as cpack
    # made the package, and found no error).
    grep -q ' ./usr/share/doc/zorvane/copyright$' <<<"$(dpkg-deb -c "$deb")" && ok "the package carries its copyright" ||
      fail "no /usr/share/doc/zorvane/copyright"
    grep -q "lintian" "$scratch/log" && ok "lintian checked the package" || fail "lintian did not run: $(cat "$scratch/log")"
    dpkg -x "$deb" "$scratch/tree"
    # Every GRUB image the package ships is named in the copyright's GRUB stanza, under its licence.
    grub_files=$(awk '/^$/ { grub = 0 } /^Files:/ { grub = /boot\// } grub && /^(Files:| )/ { sub(/^Files:/, ""); print }' \
                   "$scratch/tree/usr/share/doc/zorvane/copyright" | tr ' ' '\n' | sed '/^$/d')
    for image in "$scratch"/tree/usr/lib/zorvane/boot/*.img; do
      name=usr/lib/zorvane/boot/$(basename "$image")
      grep -qx "$name" <<<"$grub_files" && ok "the copyright covers $name" || fail "the copyright does not name $name"
    done
    # The shipped binaries and the shared library carry no symbol table and no debugging sections.
    while IFS= read -r -d '' file; do
      [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
      sections=$(readelf -S --wide "$file" | awk '$2 ~ /^\./ { print $2 } $3 ~ /^\./ { print $3 }')
      if grep -Eq '^\.(symtab|debug_)' <<<"$sections"; then
        fail "${file#"$scratch"/tree/} is not stripped: $(grep -E '^\.(symtab|debug_)' <<<"$sections" | paste -sd' ')"
      else
        ok "${file#"$scratch"/tree/} is stripped"
      fi
    done < <(find "$scratch/tree/usr/lib/zorvane" -type f -print0)
    # The boot loader's images ship in boot/: GRUB is a build dependency only.
    grep -Eq "(^|, )grub" <<<"$depends" && fail "depends on GRUB" || ok "no dependency on GRUB"
    recommends=$(dpkg-deb -f "$deb" Recommends)
    grep -q qt6-translations-l10n <<<"$recommends" && ok "recommends qt6-translations-l10n" ||
      fail "Recommends: $recommends"
    want=$(expected_listing usr)
    have=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)
    [ "$want" = "$have" ] && ok "the package's file list is the program's" ||
      { fail "the package's file list differs"; diff <(echo "$want") <(echo "$have"); }
    check_tree "$scratch/tree" usr /usr ;;
  *)
    echo "usage: $0 BUILD prefix|destdir|deb" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ]
