# Shared by scripts that drive the program under Xvfb. Source it; needs xwininfo.

# Prints the X window id of the main window once the program has set its title (Chinese or
# English, as the desktop's language has it); fails after 10 s.
wait_for_main_window() {
  local id=
  for _ in $(seq 1 100); do
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Zorvane启动制作工具 "|"Zorvane Installer Maker"/ { print $1; exit }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Runs the calling script again inside a virtual display of its own, unless it runs in one already
# (ZORVANE_IN_XVFB): in_own_display "XVFB OPTIONS" "$0" "$@"
in_own_display() {
  [ -z "${ZORVANE_IN_XVFB:-}" ] || return 0
  local options=$1
  shift
  exec env ZORVANE_IN_XVFB=1 bash "$(dirname "${BASH_SOURCE[0]}")/in_xvfb.sh" "$options" bash "$@"
}

# Starts a program (PROGRAM [ARGUMENTS...]), its output going to LOG, and waits for its main window:
# start_program_window LOG PROGRAM...   sets program_pid and window_id; when the window does not
# appear, says so (with how the program ended, if it did, and its output) and fails.
start_program_window() {
  local log=$1 status
  shift
  "$@" >"$log" 2>&1 &
  program_pid=$!
  window_id=$(wait_for_main_window) && return 0
  echo "the window did not appear"
  if ! kill "$program_pid" 2>/dev/null; then
    status=0; wait "$program_pid" || status=$?
    echo "the program had ended with status $status:"
  fi
  cat "$log"
  return 1
}
