#include "platform/drives/volume_scan.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/drives/block_devices.h"
#include "platform/drives/bounded_read.h"
#include "platform/drives/partition_type.h"
#include "platform/drives/posix.h"
#include "platform/drives/sysfs.h"

namespace win::drives {
namespace {

using namespace sysfs;
using posix::RealPath;

bool DirHasEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      any = true;
      break;
    }
  }
  closedir(dir);
  return any;
}

// "sda2" < "sda10": digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const unsigned long long x = std::strtoull(a.substr(i, ie - i).c_str(), nullptr, 10);
      const unsigned long long y = std::strtoull(b.substr(j, je - j).c_str(), nullptr, 10);
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// A live image written over a whole stick, as far as the disk answers at once; a disk busy
// writing back is taken for what its partition entries say.
bool HoldsIsoImageNow(const std::string& node) {
  return AnswerWithin(node, [node] { return HoldsIsoImage(node); }).value_or(false);
}

}  // namespace

std::vector<ScannedVolume> ScanVolumes(const std::string& sysfs) {
  struct Entry {
    std::string name, path;
    bool partition;
  };
  std::vector<Entry> entries;
  std::set<std::string> partitioned;  // whole disks whose partitions are the volumes
  const std::string classDir = sysfs + "/class/block";
  if (DIR* dir = opendir(classDir.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      auto path = RealPath(classDir + "/" + e->d_name);
      if (!path) continue;
      const bool partition = Exists(*path + "/partition");
      if (partition) partitioned.insert(BaseName(DirName(*path)));
      entries.push_back({e->d_name, *path, partition});
    }
    closedir(dir);
  }
  // A live image written over a whole stick (ISO 9660 from its first sector) is one volume, the
  // whole device, whatever partition entries it carries for the firmware.
  std::set<std::string> images;
  for (const auto& e : entries)
    if (!e.partition && partitioned.count(e.name) && HoldsIsoImageNow(DeviceNodeOf(e.path))) images.insert(e.name);
  std::vector<ScannedVolume> volumes;
  for (const auto& e : entries) {
    if (!e.partition && partitioned.count(e.name) && !images.count(e.name)) continue;
    if (e.partition && images.count(BaseName(DirName(e.path)))) continue;
    // No media (an unused loop device, an empty card reader): no volume.
    if (NumberIn(e.path + "/size") == 0) continue;
    // Taken over by device mapper or md: the volume is the device built on it.
    if (DirHasEntries(e.path + "/holders")) continue;
    // The firmware's partition beside a stick's volume: no drive of its own, as on Windows.
    if (e.partition && IsEfiSystemPartition(e.path)) continue;
    ScannedVolume c;
    c.name = e.name;
    c.node = DeviceNodeOf(e.path);
    c.dev = DevNumberOf(e.path);
    c.isVirtual = e.path.find("/devices/virtual/") != std::string::npos;
    volumes.push_back(std::move(c));
  }
  std::sort(volumes.begin(), volumes.end(), [](const ScannedVolume& a, const ScannedVolume& b) {
    if (a.isVirtual != b.isVirtual) return !a.isVirtual;
    return NaturalLess(a.name, b.name);
  });
  return volumes;
}

bool StillAVolume(const std::string& sysfs, const std::string& name) {
  const auto path = RealPath(sysfs + "/class/block/" + name);
  if (!path || NumberIn(*path + "/size") == 0) return false;
  if (DirHasEntries(*path + "/holders")) return false;
  if (Exists(*path + "/partition")) return !HoldsIsoImageNow(DeviceNodeOf(DirName(*path)));
  bool partitioned = false;
  if (DIR* dir = opendir(path->c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (std::strncmp(e->d_name, name.c_str(), name.size()) == 0 && Exists(*path + "/" + e->d_name + "/partition")) {
        partitioned = true;
        break;
      }
    }
    closedir(dir);
  }
  return !partitioned || HoldsIsoImageNow(DeviceNodeOf(*path));
}

}  // namespace win::drives
