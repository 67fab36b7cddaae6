#!/usr/bin/env bash
# Installs the Debian packages the project needs; installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  libblkid-dev
  p7zip-full
  ntfs-3g dosfstools exfatprogs fusefat exfat-fuse fuse3 libfuse3-dev
  genisoimage xorriso
  xvfb xauth x11-utils imagemagick
  libx11-dev libxtst-dev libxcb1-dev
  fonts-noto-cjk fonts-dejavu-core
  util-linux fdisk mount procps psmisc e2fsprogs python3
  grub-pc-bin grub-efi-amd64-bin grub2-common grub-common mtools
  sbsigntool openssl
  qemu-system-x86 ovmf
  xdotool xclip
  time
  pkexec polkitd
  qt6-translations-l10n locales
  dpkg-dev file desktop-file-utils libxml2-utils lintian
)

# A check that found everything is remembered until dpkg's database or the locales change (or the
# list above does), so that starting a built tree does not wait for dpkg.
cd "$(dirname "$0")/.."
checked=build/.deps-checked
locales=(zh_CN.UTF-8 en_US.UTF-8)
wanted="${packages[*]} ${locales[*]}"
newer_than() {  # file: the stamp is newer, or the file is not there
  [ ! -e "$1" ] || [ "$checked" -nt "$1" ]
}
if [ -f "$checked" ] && [ "$(<"$checked")" = "$wanted" ] &&
   newer_than /var/lib/dpkg/status && newer_than /usr/lib/locale/locale-archive; then
  exit 0
fi

# One question to dpkg for every package: one per package took seconds each on a busy machine.
# Packages dpkg never heard of are left out of its answer, so they count as missing too.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
declare -A installed_ok=()
while read -r name status; do
  [ "$status" = ii ] && installed_ok[$name]=1
done <<<"$installed"
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed_ok[$p]-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages: ${missing[*]}; run as root (or with sudo) to install them" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A Chinese locale, for the tests of Qt's own texts in the system's language, and an English one,
# which the tests that read the program's English texts run under on a machine of any language.
for name in "${locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "$(sed 's/UTF-8$/utf8/' <<<"$name")" && continue
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: the $name locale is missing; run as root (or with sudo) to generate it" >&2
    exit 1
  fi
  echo "deps: generating the $name locale"
  sed -i "s/^# *\($name UTF-8\)/\1/" /etc/locale.gen
  grep -qx "$name UTF-8" /etc/locale.gen || echo "$name UTF-8" >> /etc/locale.gen
  locale-gen >/dev/null
done

mkdir -p build && printf '%s' "$wanted" >"$checked" 2>/dev/null || true
