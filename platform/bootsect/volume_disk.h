// Where a volume lies: the whole disk under a partition node and the partition's number, from sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bootsect {

struct VolumeLocation {
  std::string disk;        // the whole disk's node, "/dev/sdb"; the node itself for a whole-disk volume
  int partition = 0;       // the partition's number; 0 for a volume that is a whole disk
  uint64_t sectors = 0;    // the volume's length in 512-byte units, as sysfs counts
  std::optional<uint64_t> start;  // its first sector on the disk, where sysfs tells
  uint64_t diskSectors = 0;
  std::string diskFolder{};  // the disk's sysfs folder
  uint32_t sectorBytes = 512;  // the disk's logical sector, which its partition table counts in
};

// A partition of a disk as the system shows it.
struct PartitionNode {
  std::string node;  // "/dev/sdb2", "/dev/loop3p2"
  uint64_t start = 0, sectors = 0;
};

// The partition with this number on the volume's disk; no value when the system shows none. A
// partial sysfs tree (ZORVANE_SYSFS) that lacks it is completed from /sys.
std::optional<PartitionNode> FindPartition(const VolumeLocation& volume, int number);

// Reads the sysfs tree the drive table reads (ZORVANE_SYSFS), falling back to /sys for devices a
// partial tree does not show. No value, with the reason in *why, when sysfs knows no such device.
std::optional<VolumeLocation> LocateVolume(const std::string& node, std::string* why);

}  // namespace bootsect
