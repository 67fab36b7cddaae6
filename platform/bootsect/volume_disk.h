// Where a volume lies: the whole disk under a partition node and the partition's number, from sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bootsect {

struct VolumeLocation {
  std::string disk;        // the whole disk's node, "/dev/sdb"; the node itself for a whole-disk volume
  int partition = 0;       // the partition's number; 0 for a volume that is a whole disk
  uint64_t sectors = 0;    // the volume's length in 512-byte sectors
  std::optional<uint64_t> start;  // its first sector on the disk, where sysfs tells
  uint64_t diskSectors = 0;
};

// Reads the sysfs tree the drive table reads (ZORVANE_SYSFS), falling back to /sys for devices a
// partial tree does not show. No value, with the reason in *why, when sysfs knows no such device.
std::optional<VolumeLocation> LocateVolume(const std::string& node, std::string* why);

}  // namespace bootsect
