/*
 * Finds where a device node lies on its disk by reading sysfs. LocateVolume resolves the node to
 * its device folder, tells a whole disk from a partition by the partition file, and fills in the
 * disk's node, folder and sizes. FindPartition takes that result and looks up a partition of the
 * same disk by number, so it needs the disk and diskFolder that LocateVolume set.
 */
#include "platform/bootsect/volume_disk.h"

#include <cstdlib>

#include "platform/drives/block_devices.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/posix.h"
#include "platform/drives/sysfs.h"

namespace bootsect {
namespace {

using win::posix::RealPath;
using win::sysfs::BaseName;
using win::sysfs::DeviceNodeOf;
using win::sysfs::DirName;
using win::sysfs::FirstLine;
using win::sysfs::NumberIn;

std::optional<PartitionNode> FindPartitionIn(const std::string& diskFolder, int number) {
  for (const auto& part : win::KernelPartitions(diskFolder))
    if (part.number == number) return PartitionNode{DeviceNodeOf(diskFolder + "/" + part.name), part.start512, part.size512};
  return std::nullopt;
}

}  // namespace

std::optional<VolumeLocation> LocateVolume(const std::string& node, std::string* why) {
  const std::string name = BaseName(RealPath(node).value_or(node));
  std::optional<std::string> folder;
  for (const std::string& root : {win::sysfs::Root(), std::string("/sys")}) {
    // The class entry is a link; its real path is needed because the disk is found below as the
    // parent folder.
    folder = RealPath(root + "/class/block/" + name);
    if (folder) break;
  }
  if (!folder) {
    *why = "the system shows no block device " + name;
    return std::nullopt;
  }
  VolumeLocation where;
  where.sectors = NumberIn(*folder + "/size");
  const std::string partition = FirstLine(*folder + "/partition");
  // Only a partition has this file, so an empty line means a whole disk: partition stays 0 and
  // start has no value.
  if (partition.empty()) {
    where.disk = node;
    where.diskSectors = where.sectors;
    where.diskFolder = *folder;
    return where;
  }
  where.partition = int(std::strtoull(partition.c_str(), nullptr, 10));
  for (const std::string& file : {*folder + "/start", "/sys/class/block/" + name + "/start"}) {
    const std::string start = FirstLine(file);
    if (!start.empty()) {
      where.start = std::strtoull(start.c_str(), nullptr, 10);
      break;
    }
  }
  // A partition's real folder lies inside its disk's: .../block/sdb/sdb2 gives .../block/sdb.
  const std::string disk = DirName(*folder);
  where.disk = DeviceNodeOf(disk);
  where.diskFolder = disk;
  where.diskSectors = NumberIn(disk + "/size");
  return where;
}

std::optional<PartitionNode> FindPartition(const VolumeLocation& volume, int number) {
  for (const std::string& diskFolder : {volume.diskFolder, "/sys/class/block/" + BaseName(volume.disk)}) {
    if (diskFolder.empty()) continue;
    if (auto found = FindPartitionIn(diskFolder, number)) return found;
  }
  return std::nullopt;
}

}  // namespace bootsect
