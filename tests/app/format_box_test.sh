#!/usr/bin/env bash
# The real program on a real X server, under its style: format_box_test.sh PROGRAM ZCLICK OUTDIR
# Pictures the window with 格式化驱动器 unticked, then ticked by a click, and leaves both in OUTDIR
# (zorvane-format-unticked.png, zorvane-format-ticked.png) for a person to look at. Passes when
# the ticked box shows a tick (white inside the blue box), the unticked box is empty, and no
# button paints its background past its edge.
set -euo pipefail
program=$1 zclick=$2 outdir=$3
source "$(dirname "$0")/../../scripts/lib/window.sh"
in_own_display "-screen 0 1024x768x24 -dpi 96" "$0" "$@"

"$program" >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
if ! id=$(wait_for_main_window); then
  echo "the window did not appear"; exit 1
fi
sleep 0.5
read -r wx wy < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')

shoot() {  # the client area, 450 x 288
  import -window root -crop "450x288+$wx+$wy" +repage "$1"
}

# The colours of a rectangle of a picture, one "#RRGGBB" per pixel.
pixels() {  # picture width height x y
  convert "$1" -crop "$2x$3+$4+$5" +repage -depth 8 txt:- | awk 'NR > 1 { print $3 }'
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The box's indicator sits at the left of CheckBox1 (180,98 97x17), centred on its height.
indicator_inside() {  # picture: the colours inside the indicator's border
  local top
  top=$(convert "$1" -crop "20x17+180+98" +repage -depth 8 txt:- |
        awk -F'[,:]' 'NR > 1 && $0 ~ /#6F87A6|#1A5FB8|#1F6FD6/ { print $2; exit }')
  [ -n "$top" ] || { echo ""; return; }
  pixels "$1" 9 9 $((180 + 2)) $((98 + top + 2))
}

# The buttons' backgrounds end at their edges: the window's colour lies right outside each.
buttons_keep_to_their_edges() {  # picture
  local name x y w h
  while read -r name x y w h; do
    local outside
    outside=$( { pixels "$1" "$w" 1 "$x" $((y - 1)); pixels "$1" "$w" 1 "$x" $((y + h));
                 pixels "$1" 1 "$h" $((x - 1)) "$y"; pixels "$1" 1 "$h" $((x + w)) "$y"; } |
               grep -vc '^#F3F6FA$' || true)
    [ "$outside" -eq 0 ] || fail "$name paints $outside pixels past its edge in $(basename "$1")"
  done <<'BUTTONS'
Button1 364 67 75 25
Button2 283 98 75 25
Button3 364 98 75 25
Button4 8 98 97 25
BUTTONS
}

unticked=$outdir/zorvane-format-unticked.png
ticked=$outdir/zorvane-format-ticked.png
shoot "$unticked"
inside=$(indicator_inside "$unticked")
[ -n "$inside" ] || fail "no check box indicator found in $(basename "$unticked")"
[ -z "$(grep -v '^#FFFFFF$' <<<"$inside")" ] || fail "the unticked box is not empty inside"
buttons_keep_to_their_edges "$unticked"

"$zclick" click $((wx + 180 + 40)) $((wy + 98 + 8))
sleep 0.5
shoot "$ticked"
inside=$(indicator_inside "$ticked")
white=$(grep -c '^#FFFFFF$' <<<"$inside" || true)
blue=$(grep -c '^#1F6FD6$' <<<"$inside" || true)
echo "ticked box: $white white and $blue blue pixels of 81 inside its border"
[ "$white" -ge 8 ] || fail "the ticked box shows no tick (a filled square)"
[ "$blue" -ge 20 ] || fail "the ticked box is not the style's blue"
buttons_keep_to_their_edges "$ticked"

echo "pictures: $unticked $ticked"
[ "$failures" -eq 0 ]
