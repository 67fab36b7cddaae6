/*
 * Tells whether a partition is an EFI system partition by taking its number and disk from sysfs
 * and looking that number up in the disk's own table. The read runs through AnswerWithin, and no
 * answer counts as false, so a caller cannot tell "not one" from "could not find out".
 */
#include "platform/drives/partition_type.h"

#include <fcntl.h>
#include <strings.h>

#include "platform/drives/bounded_read.h"
#include "platform/drives/partition_table.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

constexpr const char* kGptEfiSystem = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";

// Reads the partition's type from its disk's table; may block for as long as the disk is busy.
bool ReadIsEfiSystemPartition(const std::string& diskNode, int number) {
  UniqueFd disk(::open(diskNode.c_str(), O_RDONLY | O_CLOEXEC));
  if (!disk) return false;
  const auto table = ReadPartitionTable(disk.get());
  if (!table) return false;
  for (const TableEntry& entry : table->entries) {
    if (entry.number != number) continue;
    // An MBR entry has no type GUID, so a non-empty one means GPT and settles the answer; hex
    // digits may come in either case.
    if (!entry.typeGuid.empty()) return strcasecmp(entry.typeGuid.c_str(), kGptEfiSystem) == 0;
    return entry.type == mbr::kTypeEfiSystem;
  }
  return false;
}

}  // namespace

bool IsEfiSystemPartition(const std::string& sysfsFolder) {
  const int number = static_cast<int>(sysfs::NumberIn(sysfsFolder + "/partition"));
  if (number <= 0) return false;
  const std::string diskNode = sysfs::DeviceNodeOf(sysfs::DirName(sysfsFolder));
  return AnswerWithin(diskNode, [diskNode, number] {
           return ReadIsEfiSystemPartition(diskNode, number);
         }).value_or(false);
}

}  // namespace win
