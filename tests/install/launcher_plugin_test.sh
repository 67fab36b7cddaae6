#!/usr/bin/env bash
# A Qt plugin a user planted reaches no root program through the launcher: root started with the
# user's environment (QT_PLUGIN_PATH naming the user's folder), the real program runs and shows its
# window, and the plugin is never loaded; started without the launcher, the same program loads it
# (the plant works).   launcher_plugin_test.sh LAUNCHER PROGRAM-FOLDER PLUGIN     (run as root)
set -uo pipefail
launcher=$1 folder=$2 plugin=$3
source "$(dirname "$0")/../../scripts/lib/window.sh"
in_own_display "-screen 0 1024x768x24" "$0" "$@"
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }
scratch=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
# The installed layout around the built program's folder.
mkdir -p "$scratch/bin" "$scratch/lib"
cp "$launcher" "$scratch/bin/zorvane"
chmod 755 "$scratch/bin/zorvane"
ln -s "$(realpath "$folder")" "$scratch/lib/zorvane"
# The user's folder, with the plugin where Qt looks for image formats.
planted=$scratch/user/plugins
mkdir -p "$planted/imageformats"
cp "$plugin" "$planted/imageformats/"
chown -R 65534 "$scratch/user"
failures=0

run() {  # name loaded|not-loaded COMMAND...: the window shows, the plugin is loaded or not
  local name=$1 want=$2
  shift 2
  rm -f "$planted/imageformats/loaded"
  if ! start_program_window "$scratch/log" env QT_PLUGIN_PATH="$planted" QT_QPA_PLATFORM=xcb "$@"; then
    echo "FAIL: $name"; failures=$((failures + 1)); return
  fi
  pid=$program_pid
  sleep 1  # the window's icon is read as it is drawn
  kill -TERM "$pid"
  wait "$pid"
  pid=
  local loaded=not-loaded
  [ -e "$planted/imageformats/loaded" ] && loaded=loaded
  if [ "$loaded" = "$want" ]; then echo "ok: $name: the plugin is $loaded"
  else echo "FAIL: $name: the plugin is $loaded"; cat "$scratch/log"; failures=$((failures + 1)); fi
}

run "the program started by root without the launcher" loaded "$folder/zorvane"
run "the launcher started by root" not-loaded "$scratch/bin/zorvane"
[ "$failures" -eq 0 ]
