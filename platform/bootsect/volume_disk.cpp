#include "platform/bootsect/volume_disk.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win/drive_table.h"

namespace bootsect {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string DirName(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The node name udev gives a sysfs block device folder.
std::string NodeOf(const std::string& folder) {
  std::ifstream uevent(folder + "/uevent");
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  return "/dev/" + BaseName(folder);
}

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

std::optional<PartitionNode> FindPartitionIn(const std::string& diskFolder, int number) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(diskFolder, error)) {
    const std::string folder = entry.path().string();
    const std::string partition = FirstLine(folder + "/partition");
    if (partition.empty() || Number(partition) != uint64_t(number)) continue;
    PartitionNode found;
    found.node = NodeOf(folder);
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
  where.disk = NodeOf(disk);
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
