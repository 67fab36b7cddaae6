#include "platform/bootsect/volume_disk.h"

#include <filesystem>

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

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::optional<PartitionNode> FindPartitionIn(const std::string& diskFolder, int number) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(diskFolder, error)) {
    const std::string folder = entry.path().string();
    const std::string partition = FirstLine(folder + "/partition");
    if (partition.empty() || Number(partition) != uint64_t(number)) continue;
    PartitionNode found;
    found.node = DeviceNodeOf(folder);
    found.start = Number(FirstLine(folder + "/start"));
    found.sectors = Number(FirstLine(folder + "/size"));
    return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<VolumeLocation> LocateVolume(const std::string& node, std::string* why) {
  const std::string name = BaseName(RealPath(node).value_or(node));
  std::optional<std::string> folder;
  for (const std::string& root : {win::drives::SysfsRoot(), std::string("/sys")}) {
    folder = RealPath(root + "/class/block/" + name);
    if (folder) break;
  }
  if (!folder) {
    *why = "the system shows no block device " + name;
    return std::nullopt;
  }
  VolumeLocation where;
  where.sectors = Number(FirstLine(*folder + "/size"));
  const std::string partition = FirstLine(*folder + "/partition");
  if (partition.empty()) {
    where.disk = node;
    where.diskSectors = where.sectors;
    where.diskFolder = *folder;
    return where;
  }
  where.partition = int(Number(partition));
  for (const std::string& file : {*folder + "/start", "/sys/class/block/" + name + "/start"}) {
    const std::string start = FirstLine(file);
    if (!start.empty()) {
      where.start = Number(start);
      break;
    }
  }
  const std::string disk = DirName(*folder);
  where.disk = DeviceNodeOf(disk);
  where.diskFolder = disk;
  where.diskSectors = Number(FirstLine(disk + "/size"));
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
