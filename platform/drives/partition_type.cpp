/*
 * Decides whether a partition is an EFI System Partition by reading its disk's partition table
 * through libblkid. IsEfiSystemPartition turns the sysfs folder into a disk node and a partition
 * number, then runs the read, which can block, under a time limit.
 */
#include "platform/drives/partition_type.h"

#include <blkid.h>
#include <fcntl.h>
#include <strings.h>

#include <memory>

#include "platform/drives/bounded_read.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

constexpr int kMbrEfiSystem = 0xEF;
constexpr const char* kGptEfiSystem = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// Reads the partition's type from its disk's table; may block for as long as the disk is busy.
bool ReadIsEfiSystemPartition(const std::string& diskNode, int number) {
  UniqueFd disk(::open(diskNode.c_str(), O_RDONLY | O_CLOEXEC));
  if (!disk) return false;
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), disk.get(), 0, 0) != 0) return false;
  // Only the table matters here, so the superblock search is switched off.
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (!list) return false;
  for (int i = 0; i < blkid_partlist_numof_partitions(list); ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    // Matched by partition number, not list position: numbers can have gaps, so partition 5 may be
    // second in the list.
    if (!part || blkid_partition_get_partno(part) != number) continue;
    const char* guid = blkid_partition_get_type_string(part);
    // A type string means a GUID, compared without regard to case; without one, the numeric MBR
    // type decides.
    if (guid) return strcasecmp(guid, kGptEfiSystem) == 0;
    return blkid_partition_get_type(part) == kMbrEfiSystem;
  }
  return false;
}

}  // namespace

bool IsEfiSystemPartition(const std::string& sysfsFolder) {
  const int number = static_cast<int>(sysfs::NumberIn(sysfsFolder + "/partition"));
  if (number <= 0) return false;
  // The disk is the parent folder: ".../sdb/sdb2" leads to ".../sdb".
  const std::string diskNode = sysfs::DeviceNodeOf(sysfs::DirName(sysfsFolder));
  // The lambda holds its own copies, so it does not depend on this function's locals. No answer in
  // time counts as false.
  return AnswerWithin(diskNode, [diskNode, number] {
           return ReadIsEfiSystemPartition(diskNode, number);
         }).value_or(false);
}

}  // namespace win
