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

# zorvane_usb_stick_tables DOS SYS LOOP MOUNT [VENDOR MODEL]: what the program reads to find LOOP
# as a stick on the USB bus. DOS becomes a drive table whose E: is LOOP's partition 1, mounted on
# demand on MOUNT; SYS a sysfs tree in which LOOP and that partition hang off a USB controller,
# with VENDOR and MODEL when given. Its attributes are links to the kernel's own, so a layout
# Create writes anew shows through. The caller points ZORVANE_DOSDEVICES and ZORVANE_SYSFS at them.
zorvane_usb_stick_tables() {
  local dos=$1 sys=$2 loop=$3 mount=$4 vendor=${5:-} model=${6:-} disk name folder
  local usb="devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host100/target100:0:0/100:0:0:0"
  disk=$(basename "$loop")
  mkdir -p "$dos" "$mount" "$sys/class/block"
  ln -s "${loop}p1" "$dos/e::"
  ln -s "$mount" "$dos/e:"
  for name in "$disk" "${disk}p1"; do
    folder="$usb/block/$disk"
    [ "$name" = "$disk" ] || folder="$folder/$name"
    mkdir -p "$sys/$folder/holders"
    ln -s "/sys/class/block/$name/dev" "/sys/class/block/$name/size" "$sys/$folder/"
    if [ "$name" = "$disk" ]; then
      printf 'DEVNAME=%s\nDEVTYPE=disk\n' "$name" >"$sys/$folder/uevent"
    else
      ln -s "/sys/class/block/$name/partition" "$sys/$folder/"
      printf 'DEVNAME=%s\nDEVTYPE=partition\n' "$name" >"$sys/$folder/uevent"
    fi
    ln -s "../../$folder" "$sys/class/block/$name"
  done
  echo 1 >"$sys/$usb/block/$disk/removable"
  [ -z "$vendor" ] || printf '%s\n' "$vendor" >"$sys/$usb/vendor"
  [ -z "$model" ] || printf '%s\n' "$model" >"$sys/$usb/model"
  ln -s ../.. "$sys/$usb/block/$disk/device"
}

# zorvane_attach_stick FILE MIB: a stick of MIB MiB in FILE, one partition (type 7, active) from
# 1 MiB, attached to a free loop device with direct I/O (no host page cache between it and the
# disk, as with a real stick); prints the loop device once the partition's node is there.
zorvane_attach_stick() {
  local file=$1 mib=$2 loop
  truncate -s "${mib}M" "$file"
  printf 'label: dos\nstart=2048, type=7, bootable\n' | sfdisk -q "$file"
  loop=$(losetup -f --show -P --direct-io=on "$file")
  for _ in $(seq 1 50); do [ -b "${loop}p1" ] && break; partx -a "$loop" 2>/dev/null || true; sleep 0.1; done
  echo "$loop"
}

# The cgroup v1 blkio throttles of writes and reads a benchmark slows its stick down with.
zorvane_write_throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
zorvane_read_throttle=/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device

# zorvane_throttle_stick LOOP MBPS [THROTTLE]: LOOP writes (or does what THROTTLE limits) at most
# MBPS MB/s from now on; prints the rule's device (MAJ:MIN) for zorvane_end_bench_stick.
zorvane_throttle_stick() {
  local rule
  rule=$(lsblk -dno MAJ:MIN "$1" | tr -d ' ')
  echo "$rule $(($2 * 1000 * 1000))" >"${3:-$zorvane_write_throttle}"
  echo "$rule"
}

# zorvane_end_bench_stick WORK LOOP RULE [READ_RULE]: the throttles lifted (the rules may be empty),
# the stick released, the benchmark's work folder removed.
zorvane_end_bench_stick() {
  set +e
  [ -z "$3" ] || echo "$3 0" >"$zorvane_write_throttle"
  [ -z "${4:-}" ] || echo "$4 0" >"$zorvane_read_throttle"
  zorvane_release_stick "$2"
  rm -rf --one-file-system "$1"
}
