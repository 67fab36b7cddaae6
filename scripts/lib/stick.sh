# Sourced by scripts and benchmarks that make a stick of their own over a loop device.
# zorvane_release_stick LOOP: unmounts whatever is mounted from the device and its partitions
# (deepest first), removes the partitions declared on it, and detaches it. Only for a device the
# caller attached itself.
zorvane_release_stick() {
  local loop=$1 dev point
  [ -n "$loop" ] || return 0
  for dev in "$loop" "$loop"p*; do
    [ -b "$dev" ] || continue
    findmnt -rn -S "$dev" -o TARGET | sort -r | while read -r point; do
      umount "$point" 2>/dev/null || umount -l "$point"
    done
  done
  partx -d "$loop" 2>/dev/null
  losetup -d "$loop"
}
