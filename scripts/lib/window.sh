# Shared by scripts that drive the program under Xvfb. Source it; needs xwininfo.

# Prints the X window id of the main window once the program has set its title (Chinese or
# English, as the desktop's language has it); fails after 10 s.
wait_for_main_window() {
  local id=
  for _ in $(seq 1 100); do
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Zorvane启动制作工具 "|"Zorvane USB Boot Maker"/ { print $1; exit }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
