// Block devices as the Linux kernel shows them: which disk a node lies on, the partitions the
// kernel has declared, and making its view match a partition table just written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

// A block device as the kernel's sysfs shows it: the whole disk it belongs to and its number there.
struct BlockFacts {
  std::string diskFolder;  // real /sys folder of the whole disk
  std::string diskNode;    // /dev/...
  dev_t diskDev = 0;
  int partition = 0;       // 0 for the whole disk
};
std::optional<BlockFacts> FactsOfDev(dev_t dev);
std::optional<BlockFacts> FactsOfNode(const std::string& node);

// A partition of a disk as the kernel shows it now.
struct KernelPartition {
  int number;
  std::string name;  // its sysfs folder's name
  uint64_t start512, size512;
};
// The kernel's partitions of the disk, by number.
std::vector<KernelPartition> KernelPartitions(const std::string& diskFolder);
// Every device number of the disk: the disk itself and its partitions.
std::vector<dev_t> DevicesOfDisk(const std::string& diskFolder);

struct Geometry {
  uint64_t bytes = 0;
  uint32_t sector = 512;
};
// The size and logical sector size of the block device open on fd.
std::optional<Geometry> GeometryOf(int fd);

// The kernel's view of the disk open on fd made to match its table: re-read whole where the
// kernel reads this kind of table, else declared partition by partition (a kernel without MBR
// support, a loop device attached without partition scanning). errno says why it could not.
bool TellKernel(int fd, const std::string& diskFolder, const std::vector<KernelPartition>& wanted);
// Waits until the kernel shows exactly the wanted partitions, their device nodes exist, and the
// sysfs tree the drive table reads shows them too; false after 10 s.
bool WaitForPartitions(const std::string& diskFolder, const std::vector<KernelPartition>& wanted);

// True when the device holds an ISO 9660 file system from its first sector (a live image
// written over a whole stick), whatever partition entries it also carries.
bool HoldsIsoImage(const std::string& node);
// Writes out what the system caches of the device open on fd and drops the cache (BLKFLSBUF), so
// that every block read next comes from the device itself; for a file standing in for a device,
// its cached pages. False with errno set when that cannot be done.
bool DropDeviceCache(int fd);
// The size in bytes of a block device, 0 when it cannot be read.
uint64_t BlockDeviceBytes(const std::string& node);

}  // namespace win
