#!/usr/bin/env bash
# The launcher, with a stand-in program in a tree laid out as installed that writes down what it
# was started with:   launcher_env_test.sh LAUNCHER          (run as root)
# - root's path hands the program a fresh environment: the display, its authority file, the Wayland
#   socket and the locale, nothing else of the caller's (no QT_PLUGIN_PATH, LD_PRELOAD, ZORVANE_*),
#   and an XDG_RUNTIME_DIR only when it is root's own folder that no one else may write;
# - a user without rights gets the program, which says what it cannot do;
# - an administrator whom polkit cannot ask (no pkexec, no polkit service, no authentication agent)
#   is told so on standard error and in a window, the program's own box (--notice), and the
#   program itself does not start; a refusal the user gave is not shown again.
set -uo pipefail
launcher=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"  # the launcher runs as another user too
mkdir -p "$scratch/bin" "$scratch/lib/zorvane" "$scratch/out"
chown 65534 "$scratch/out"
record=$scratch/out/record
cp "$launcher" "$scratch/bin/zorvane"
# One line per argument (its line breaks as '|'); the environment but PWD, which its own shell sets.
cat >"$scratch/lib/zorvane/zorvane" <<EOF
#!/bin/sh
{ echo "uid \$(id -u)"; for a in "\$@"; do echo "arg \$(printf %s "\$a" | tr '\n' '|')"; done
  env | grep -v '^PWD=' | LC_ALL=C sort | sed 's/^/env /'; } >>"$record"
EOF
chmod 755 "$scratch/bin/zorvane" "$scratch/lib/zorvane/zorvane"
failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What the stand-in wrote, lines starting with the prefix, the prefix taken off.
recorded() { sed -n "s/^$1 //p" "$record" 2>/dev/null; }
same() {  # name got want
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1"; diff <(echo "$3") <(echo "$2"); fi
}

# ---- root's path ----
folder() {  # path owner mode
  mkdir -p "$1" && chown "$2" "$1" && chmod "$3" "$1"
}
folder "$scratch/user" 65534 700
folder "$scratch/root-own" 0 700
folder "$scratch/root-open" 0 777
folder "$scratch/root-group" 0 770
ln -s "$scratch/root-own" "$scratch/root-link"
echo cookie >"$scratch/user/.Xauthority"
python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "$scratch/user/wayland-1"
path="PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
root_home="HOME=$(getent passwd 0 | cut -d: -f6)"

# A root started with all of a user's environment (sudo -E): what a desktop program needs to
# show its window in the user's language, and nothing else.
rm -f "$record"
env -i PATH="$scratch/user:/usr/bin:/bin" HOME="$scratch/user" USER=someone LOGNAME=someone \
    DISPLAY=:7 WAYLAND_DISPLAY=wayland-1 XDG_RUNTIME_DIR="$scratch/user" XDG_SESSION_TYPE=wayland \
    LANG=zh_CN.UTF-8 LANGUAGE=zh_CN:en LC_TIME=en_GB.UTF-8 LC_MESSAGES=../../../tmp/planted \
    QT_PLUGIN_PATH="$scratch/user" QT_QPA_PLATFORM_PLUGIN_PATH="$scratch/user" QT_QPA_PLATFORMTHEME=planted \
    LD_PRELOAD="$scratch/user/planted.so" LD_LIBRARY_PATH="$scratch/user" GCONV_PATH="$scratch/user" \
    LOCPATH="$scratch/user" DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/planted \
    ZORVANE_DOSDEVICES=/tmp/planted ZORVANE_LETTERS_FILE=/tmp/letters ZORVANE_SYSFS=/tmp/sysfs \
    ZORVANE_SYSTEM_LIBRARY_DIRS="$scratch/user" \
    "$scratch/bin/zorvane" >/dev/null 2>&1
same "root keeps the display, its authority file, the Wayland socket and the locale, and nothing else" \
  "$(recorded env)" "$(LC_ALL=C sort <<EOF
DISPLAY=:7
$root_home
LANG=zh_CN.UTF-8
LANGUAGE=zh_CN:en
LC_TIME=en_GB.UTF-8
LOGNAME=root
$path
USER=root
WAYLAND_DISPLAY=$scratch/user/wayland-1
XAUTHORITY=$scratch/user/.Xauthority
XDG_SESSION_TYPE=wayland
EOF
)"
same "root runs the program as root, with no argument" "$(recorded uid) $(recorded arg)" "0 "

# The runtime folder is handed on only when it is root's own.
runtime_case() {  # name XDG_RUNTIME_DIR expected-line
  rm -f "$record"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$2" "$scratch/bin/zorvane" >/dev/null 2>&1
  same "$1" "$(recorded env | grep -E '^(XDG_RUNTIME_DIR|ZORVANE_)')" "$3"
}
runtime_case "a user's runtime folder (sudo -E)" "$scratch/user" ""
runtime_case "root's own runtime folder" "$scratch/root-own" "XDG_RUNTIME_DIR=$scratch/root-own"
runtime_case "root's, but writable by everyone" "$scratch/root-open" ""
runtime_case "root's, but writable by the group" "$scratch/root-group" ""
runtime_case "a link to root's folder" "$scratch/root-link" ""
runtime_case "a folder that is not there" "$scratch/missing" ""

# ---- a user's paths ----
# Tools for a PATH of our making: the system's, where a case leaves one out or stands one in.
tools=$scratch/tools
mkdir -p "$tools"
for tool in id readlink dirname mktemp grep tee rm awk env cat sed sort tr pkaction; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done
doubles=$scratch/doubles
mkdir -p "$doubles"
# pkexec as it answers where polkit runs but no agent can ask (the real one needs a system bus,
# which a test may not start), and as it answers when the user dismisses the prompt.
cat >"$doubles/pkexec-no-agent" <<'EOF'
#!/bin/sh
echo "Error executing command as another user: No authentication agent found." >&2
exit 127
EOF
cat >"$doubles/pkexec-dismissed" <<'EOF'
#!/bin/sh
echo "Error executing command as another user: Request dismissed" >&2
exit 126
EOF
chmod 755 "$doubles"/* "$tools" "$doubles"
with_pkexec() {  # a PATH whose pkexec is the given file, or none
  local dir=$scratch/path-$1
  mkdir -p "$dir" && chmod 755 "$dir"
  ln -sf "$tools"/* "$dir/"
  case "$1" in
    none) ;;
    real) ln -sf "$(command -v pkexec)" "$dir/pkexec" ;;
    *) ln -sf "$doubles/pkexec-$1" "$dir/pkexec" ;;
  esac
  echo "$dir"
}
user_case() {  # name groups pkexec expected-status expected-stderr-part notice-key|-|none
  local name=$1 groups=$2 pkexec=$3 want_status=$4 want_said=$5 want_notice=$6 said status membership
  rm -f "$record"
  membership=--clear-groups
  [ -z "$groups" ] || membership=--groups=$groups
  said=$(setpriv --reuid=65534 --regid=65534 "$membership" \
         env -i PATH="$(with_pkexec "$pkexec")" HOME=/nonexistent DISPLAY=:7 "$scratch/bin/zorvane" 2>&1 >/dev/null)
  status=$?
  [ "$status" = "$want_status" ] && ok "$name: status $status" || fail "$name: status $status, not $want_status ($said)"
  [[ "$said" == *"$want_said"* ]] && ok "$name: says \"$want_said\"" || fail "$name: said [$said]"
  case "$want_notice" in
    -)  # the program itself, with the user's rights
      same "$name: the program starts with the user's rights" "$(recorded uid)|$(recorded arg)" "65534|" ;;
    none)
      same "$name: no box, and the program does not start" "$(recorded uid)" "" ;;
    *)
      local args
      args=$(recorded arg)
      same "$name: the program shows only a box, with the user's rights" "$(recorded uid)|$(head -1 <<<"$args")" "65534|--notice"
      # The key names the case; the program's own box says it in the desktop's language (tests/app).
      same "$name: the box is the case's" "$(tail -n +2 <<<"$args")" "$want_notice" ;;
  esac
}
user_case "a user without rights" "" real 0 "running without administrator rights" -
user_case "an administrator without pkexec" 27 none 1 "pkexec is not installed" no-pkexec
if pkaction >/dev/null 2>&1; then
  echo "skipped: an administrator without polkit: polkit runs on this machine"
else
  user_case "an administrator without polkit (the real pkexec)" 27 real 127 "polkit does not answer" no-polkit
fi
user_case "an administrator without an authentication agent" 27 no-agent 127 "no polkit authentication agent" no-agent
user_case "an administrator who dismissed the prompt" 27 dismissed 126 "administrator rights were not granted" none

[ "$failures" -eq 0 ]
