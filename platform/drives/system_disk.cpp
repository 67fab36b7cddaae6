#include "platform/drives/system_disk.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "platform/drives/mounts.h"
#include "platform/drives/sysfs.h"

namespace win::drives {
namespace {

using namespace sysfs;

// The device of a mount: its own number, or for FUSE mounts the node its source names.
dev_t MountDevice(const mounts::Mount& m) {
  if (major(m.dev) != 0) return m.dev;
  return mounts::BlockDevice(m.source);
}

// The whole disk a block device belongs to, and the devices it is built on (LVM, md, crypt).
void DisksUnder(dev_t dev, std::set<dev_t>& disks, int depth = 0) {
  if (dev == 0 || depth > 8) return;
  const auto path = FolderOfDevice(dev);
  if (!path) {
    disks.insert(dev);
    return;
  }
  const bool partition = Exists(*path + "/partition");
  const std::string disk = partition ? DirName(*path) : *path;
  disks.insert(DevNumberOf(disk));
  disks.insert(dev);
  if (DIR* dir = opendir((*path + "/slaves").c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      DisksUnder(DevNumberOf(*path + "/slaves/" + e->d_name), disks, depth + 1);
    }
    closedir(dir);
  }
}

}  // namespace

dev_t RootDevice() {
  dev_t dev = 0;
  for (const auto& m : mounts::Read())
    if (m.point == "/") dev = MountDevice(m);  // the last one listed is the one in sight
  return dev;
}

bool IsSystemMountPoint(const std::string& point) {
  static const char* const kSystem[] = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var"};
  return std::any_of(std::begin(kSystem), std::end(kSystem), [&](const char* p) { return point == p; });
}

bool DeviceHoldsRunningSystem(dev_t rdev) {
  if (rdev == 0) return false;
  std::set<dev_t> system;
  for (const auto& m : mounts::Read())
    if (IsSystemMountPoint(m.point)) DisksUnder(MountDevice(m), system);
  std::set<dev_t> mine;
  DisksUnder(rdev, mine);
  return std::any_of(mine.begin(), mine.end(), [&](dev_t d) { return d != 0 && system.count(d); });
}

}  // namespace win::drives
