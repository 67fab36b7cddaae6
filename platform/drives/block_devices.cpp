/*
 * Reads a disk's partitions from its sysfs folder and makes the kernel's view follow a given list
 * of partitions. KernelPartitions is the base: KernelShows and WaitForPartitions match its sorted
 * list against the wanted one position by position, so wanted lists must be in ascending partition
 * number too. TellKernel changes the kernel's view through ioctls on an open disk, while
 * WaitForPartitions only watches until the sysfs entries and device nodes are there. Failures come
 * back as false, an empty optional or 0.
 */
#include "platform/drives/block_devices.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/drives/mounts.h"
#include "platform/drives/own_setting.h"
#include "platform/drives/posix.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

using namespace sysfs;

// How long the kernel (and a sysfs tree standing in for it) may take to show new partitions.
constexpr int kPartitionWaitMs = 10000;

bool KernelShows(const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  const auto now = KernelPartitions(diskFolder);
  if (now.size() != wanted.size()) return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].number != wanted[i].number || now[i].start512 != wanted[i].start512 || now[i].size512 != wanted[i].size512)
      return false;
  return true;
}

// The kernel takes start and length in bytes here; a deletion passes 0 for both, as the number
// alone picks the partition.
int ChangePartition(int fd, int op, int number, long long start, long long length) {
  blkpg_partition p{};
  p.pno = number;
  p.start = start;
  p.length = length;
  blkpg_ioctl_arg arg{op, 0, sizeof p, &p};
  return ::ioctl(fd, BLKPG, &arg);
}

}  // namespace

std::optional<BlockFacts> FactsOfDev(dev_t dev) {
  const auto folder = FolderOfDevice(dev);
  if (!folder) return std::nullopt;
  BlockFacts f;
  if (Exists(*folder + "/partition")) {
    f.partition = static_cast<int>(NumberIn(*folder + "/partition"));
    // A partition's folder lies in its disk's, so cutting the last name leaves the disk:
    // .../sdb/sdb2 gives .../sdb.
    f.diskFolder = folder->substr(0, folder->rfind('/'));
  } else {
    f.diskFolder = *folder;
  }
  f.diskDev = DevNumberOf(f.diskFolder);
  f.diskNode = DeviceNodeOf(f.diskFolder);
  return f;
}

std::optional<BlockFacts> FactsOfNode(const std::string& node) {
  const dev_t dev = mounts::BlockDevice(node);
  if (dev == 0) return std::nullopt;
  return FactsOfDev(dev);
}

// A folder that cannot be opened gives an empty list, just as a disk without partitions does.
std::vector<KernelPartition> KernelPartitions(const std::string& diskFolder) {
  std::vector<KernelPartition> parts;
  if (DIR* dir = opendir(diskFolder.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string p = diskFolder + "/" + e->d_name;
      // Only partition folders hold this file, which keeps out the disk's other entries, such as
      // queue.
      if (!Exists(p + "/partition")) continue;
      parts.push_back({static_cast<int>(NumberIn(p + "/partition")), e->d_name,
                       NumberIn(p + "/start"),
                       NumberIn(p + "/size")});
    }
    closedir(dir);
  }
  // readdir promises no order, and callers compare by position; sorting by name would put sdb10
  // before sdb2.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return parts;
}

std::vector<dev_t> DevicesOfDisk(const std::string& diskFolder) {
  std::vector<dev_t> devs{DevNumberOf(diskFolder)};
  for (const auto& p : KernelPartitions(diskFolder)) devs.push_back(DevNumberOf(diskFolder + "/" + p.name));
  return devs;
}

std::optional<Geometry> GeometryOf(int fd) {
  Geometry g;
  int sector = 0;
  if (::ioctl(fd, BLKGETSIZE64, &g.bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sector) != 0) return std::nullopt;
  g.sector = static_cast<uint32_t>(sector);
  return g;
}

bool TellKernel(int fd, const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  ::ioctl(fd, BLKFLSBUF, 0);
  // The re-read is done when the call returns: what it did not declare, it will not.
  if (::ioctl(fd, BLKRRPART, 0) == 0 && KernelShows(diskFolder, wanted)) return true;
  // A partition a probe still holds open cannot go yet: asked again for a while.
  for (int waited = 0;; waited += 10) {
    // Each round lists the partitions afresh, so those already deleted are not asked for again.
    // ENXIO means the partition is gone already, and only EBUSY is worth another round.
    bool left = false;
    for (const auto& old : KernelPartitions(diskFolder)) {
      if (ChangePartition(fd, BLKPG_DEL_PARTITION, old.number, 0, 0) == 0 || errno == ENXIO) continue;
      if (errno != EBUSY) return false;
      left = true;
    }
    if (!left) break;
    if (waited >= kPartitionWaitMs) {
      errno = EBUSY;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Adding starts once the old partitions are gone, as the kernel refuses one that overlaps
  // another. Units of 512 bytes become bytes: start 2048 is passed as 1048576.
  for (const auto& part : wanted)
    if (ChangePartition(fd, BLKPG_ADD_PARTITION, part.number, static_cast<long long>(part.start512 * 512),
                        static_cast<long long>(part.size512 * 512)) != 0)
      return false;
  return true;
}

bool WaitForPartitions(const std::string& diskFolder, const std::vector<KernelPartition>& wanted) {
  // A sysfs tree standing in for the kernel's (ZORVANE_SYSFS) is waited for too, when the drive
  // table is discovered from it and it shows this disk.
  std::string root = Root();
  const std::string diskName = diskFolder.substr(diskFolder.rfind('/') + 1);
  if (root == "/sys" || drives::DosDevicesFolder() || !Exists(root + "/class/block/" + diskName)) root = "/sys";
  for (int waited = 0;; waited += 10) {
    const auto now = KernelPartitions(diskFolder);
    bool ready = now.size() == wanted.size();
    for (size_t i = 0; ready && i < now.size(); ++i) {
      // A sysfs entry can appear before its device node does, so the node is checked as well.
      ready = now[i].number == wanted[i].number && now[i].start512 == wanted[i].start512 &&
              now[i].size512 == wanted[i].size512 && Exists(DeviceNodeOf(diskFolder + "/" + now[i].name));
      if (ready && root != "/sys") {
        // The stand-in shows this partition, not one of the same name from before.
        const std::string shown = root + "/class/block/" + now[i].name;
        const std::string real = diskFolder + "/" + now[i].name;
        ready = FirstLine(shown + "/dev") == FirstLine(real + "/dev") && FirstLine(shown + "/size") == FirstLine(real + "/size");
      }
    }
    if (ready) return true;
    if (waited >= kPartitionWaitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool HoldsIsoImage(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char descriptor[6] = {};
  // The first volume descriptor lies in sector 16 of 2048 bytes, at byte 32768: type 1 for a
  // primary one, then the standard's identifier.
  return posix::ReadAllAt(fd.get(), descriptor, sizeof descriptor, 16 * 2048) && descriptor[0] == 1 &&
         std::memcmp(descriptor + 1, "CD001", 5) == 0;
}

bool DropDeviceCache(int fd) {
  struct stat st;
  // fsync comes first because cached pages of a file can be dropped only once they are written
  // out.
  if (::fstat(fd, &st) != 0 || ::fsync(fd) != 0) return false;
  if (S_ISBLK(st.st_mode)) return ::ioctl(fd, BLKFLSBUF, 0) == 0;
  // posix_fadvise returns its error and does not set errno, so the code is copied there for the
  // caller.
  const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  errno = error;
  return error == 0;
}

uint64_t BlockDeviceBytes(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  uint64_t bytes = 0;
  if (!fd || ::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) return 0;
  return bytes;
}

}  // namespace win
