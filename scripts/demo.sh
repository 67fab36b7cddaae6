#!/usr/bin/env bash
# Tries the whole job without a USB stick: scripts/demo.sh [--image FILE] [output folder]
#
# Makes a virtual stick (a sparse disk image of 4 GiB, or more for a larger installation image,
# with an MBR and one partition from 1 MiB, on a loop device, shown to the program as the USB
# drive E: through a drive table and a sysfs tree of its own). The installation image is FILE
# with --image, else a small one made here whose boot manager prints a message. Then starts the
# program on them. On a display the job is yours: choose E, choose the image (its path is
# printed), tick the format box, press 创建. Without a display the script runs the program in a
# virtual one and does that itself, saving a picture of the window and the log. Afterwards the
# stick is booted in QEMU: the small image's boot manager shows its message; your own image
# starts its installer (on a display; without one the script prints the QEMU command to use).
#
# Needs root (loop devices, mounts). The loop device and every mount are removed on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
image=
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --image) [ $# -ge 2 ] || { echo "demo: --image needs a file" >&2; exit 2; }; image=$(realpath -e "$2"); shift 2 ;;
    --image=*) image=$(realpath -e "${1#--image=}"); shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -z "$image" ] || [ -f "$image" ] || { echo "demo: $image is not a file" >&2; exit 2; }
out=$(realpath -m "${args[0]:-demo-output}")
program="$root/build/bin/zorvane"

[ -n "${ZORVANE_DEMO_AUTO:-}" ] || bash scripts/deps.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${ZORVANE_DEMO_AUTO:-}" ]; then
  exec env ZORVANE_DEMO_AUTO=1 bash scripts/lib/in_xvfb.sh "-screen 0 1024x768x24 -dpi 96" bash "$0" ${image:+--image "$image"} "$out"
fi
auto=${ZORVANE_DEMO_AUTO:-}

source scripts/lib/sample_image.sh
source scripts/lib/window.sh
[ -x "$program" ] && [ -x "$root/build/bin/boot/bootsect" ] || bash scripts/build.sh normal program
mkdir -p "$out"

work=$(mktemp -d /tmp/zorvane-demo-XXXXXX)
loop=
pid=
source scripts/lib/stick.sh
cleanup() {
  set +e
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  zorvane_release_stick "$loop"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "$image" ]; then
  echo "demo: making the sample installation image"
  zorvane_sample_tree "$work/image"
  zorvane_udf_image "$work/image" "$work/sample.iso"
  image="$work/sample.iso"
fi

echo "demo: making the virtual stick"
# 4 GiB, or the image and a spare GiB, whichever is more (sparse: only what is written takes room).
stick_gib=$(( ($(stat -c %s "$image") >> 30) + 2 ))
[ "$stick_gib" -ge 4 ] || stick_gib=4
truncate -s "${stick_gib}G" "$work/stick.img"
printf 'label: dos\nstart=2048, type=7, bootable\n' | sfdisk -q "$work/stick.img"
loop=$(losetup -f --show -P "$work/stick.img")
part="${loop}p1"
for _ in $(seq 1 50); do [ -b "$part" ] && break; partx -a "$loop" 2>/dev/null || true; sleep 0.1; done
[ -b "$part" ] || { echo "demo: no partition device for $loop" >&2; exit 1; }
mkntfs -Q -F -q -L STICK "$part" >/dev/null 2>&1

# The drive table the program sees: E: is the stick's partition, mounted on demand in the work folder.
dos="$work/dosdevices"
# Sysfs as the program reads it: the stick's disk hangs off a USB controller.
sys="$work/sysfs"
zorvane_usb_stick_tables "$dos" "$sys" "$loop" "$work/e" "Zorvane " "Demo Stick"
export ZORVANE_DOSDEVICES="$dos" ZORVANE_SYSFS="$sys"

echo "demo: the stick is $loop, drive E:; the image is $image"
if [ -z "$auto" ]; then
  echo "demo: choose E, choose the image above, tick 格式化驱动器 and press 创建; close the program when done"
  "$program"
else
  "$program" >"$out/program-output.txt" 2>&1 &
  pid=$!
  id=$(wait_for_main_window) || { echo "demo: the window did not appear" >&2; exit 1; }
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "wx=" $4} /Absolute upper-left Y/ {print "wy=" $4}')"
  click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep 0.3; }
  click 127 18                               # the drive box: its list opens
  xdotool key Down Return; sleep 0.5         # E, the one drive on the USB bus
  click 180 81                               # the image path
  xdotool type --delay 5 "$image"
  click 200 106                              # 格式化驱动器
  import -window root -crop "$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')+$wx+$wy" +repage "$out/before.png"
  click 320 110                              # 创建
  wait_box() {  # a message box of the program's, within an hour
    box=
    for _ in $(seq 1 7200); do
      box=$(xdotool search --name '^Zorvane Installer Maker$' 2>/dev/null | head -1) && [ -n "$box" ] && return 0
      sleep 0.5
    done
    return 1
  }
  wait_box || { echo "demo: no question before erasing the stick" >&2; exit 1; }
  sleep 0.5
  import -window root "$out/question.png"
  xdotool key alt+y; sleep 1                 # Yes: erase it
  echo "demo: laying out and formatting the stick, copying the image, writing the boot record"
  wait_box || { echo "demo: the command did not end within an hour" >&2; exit 1; }
  sleep 0.5
  import -window root "$out/done.png"
  xdotool key Return; sleep 0.5                # OK
  geometry=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  import -window root -crop "$geometry+$wx+$wy" +repage "$out/window.png"
  # The log: the memo's text, through the clipboard as a user would copy it.
  click 200 230
  xdotool key ctrl+a ctrl+c; sleep 0.3
  xclip -o -selection clipboard >"$out/log.txt"
  click 401 110                              # 退出
  wait "$pid" 2>/dev/null || true
  pid=
  echo "demo: pictures and log in $out"
fi

echo "demo: booting the stick in QEMU"
sync
if [ -n "$auto" ] && [ "$image" != "$work/sample.iso" ]; then
  echo "demo: your image's installer needs a display; the stick is removed when this script ends, so"
  echo "demo: run the demo on a display to boot it (QEMU opens with the stick)"
elif [ -n "$auto" ]; then
  if zorvane_boot_in_qemu "$work/stick.img" "$out/boot-serial.txt" 120; then
    echo "demo: the stick boots: $(tr -d '\r' <"$out/boot-serial.txt" | grep -m1 "$ZORVANE_BOOT_MARKER")"
  else
    echo "demo: QEMU did not reach the boot manager (serial output in $out/boot-serial.txt)" >&2
    exit 1
  fi
else
  echo "demo: close QEMU's window when you have seen the message"
  qemu-system-x86_64 -m 2048 -drive "file=$work/stick.img,format=raw,snapshot=on" -serial stdio
fi
