#include "platform/win/disk_claim.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/drives/block_devices.h"
#include "platform/drives/drive_letter.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

struct Claims {
  std::mutex lock;
  std::map<dev_t, UniqueFd> held;  // by the disk's device number
  std::map<char, dev_t> byLetter;  // the disk each drive's claim took, for its release
};
Claims& TheClaims() {
  static Claims* claims = new Claims;  // may be asked from static destructors
  return *claims;
}

// The block devices this process was started with open: only these can carry a claim a parent
// handed down. A descriptor the process opened itself (a fixture's, the format's) must never
// become the claim, or letting the claim go would leave the lock with it.
struct StartupDescriptor {
  int fd;
  dev_t rdev;
  ino_t inode;
};
std::vector<StartupDescriptor> ScanStartupDescriptors() {
  std::vector<StartupDescriptor> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (*end || end == e->d_name || fd == own || fd < 3) continue;
    struct stat st{};
    if (::fstat(int(fd), &st) == 0 && S_ISBLK(st.st_mode)) found.push_back({int(fd), st.st_rdev, st.st_ino});
  }
  ::closedir(dir);
  return found;
}
// Taken while the library loads, before main.
const std::vector<StartupDescriptor> kStartupDescriptors = ScanStartupDescriptors();

// A descriptor on the disk this process was started with, flocked by the same open description
// that holds the parent's claim: the lock is ours already, and a copy keeps it.
UniqueFd InheritedClaim(dev_t disk) {
  for (const auto& d : kStartupDescriptors) {
    struct stat st{};
    if (d.rdev != disk || ::fstat(d.fd, &st) != 0 || st.st_rdev != disk || st.st_ino != d.inode) continue;
    if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0) continue;
    UniqueFd copy(::fcntl(d.fd, F_DUPFD_CLOEXEC, 3));
    if (copy) return copy;
  }
  return UniqueFd();
}

std::optional<std::string> DiskNodeOf(LPCWSTR driveName) {
  if (!driveName) return std::nullopt;
  const auto letter = RootDriveLetter(driveName);
  if (!letter) return std::nullopt;
  const auto node = drives::DeviceNode(*letter);
  if (!node) return std::nullopt;
  return WholeDiskOf(*node);
}

}  // namespace

std::optional<std::string> WholeDiskOf(const std::string& node) {
  struct stat st{};
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  const auto facts = FactsOfDev(st.st_rdev);
  if (!facts || facts->partition == 0) return node;
  const std::string& disk = facts->diskNode;
  // The node must be the disk sysfs names, not a name someone else reused.
  struct stat diskStat{};
  if (::stat(disk.c_str(), &diskStat) != 0 || !S_ISBLK(diskStat.st_mode) || diskStat.st_rdev != facts->diskDev) {
    errno = ENODEV;
    return std::nullopt;
  }
  return disk;
}

DiskClaim ClaimDisk(const std::string& diskNode) {
  struct stat st{};
  if (::stat(diskNode.c_str(), &st) != 0) return DiskClaim::kFailed;
  if (!S_ISBLK(st.st_mode)) {
    errno = ENOTBLK;
    return DiskClaim::kFailed;
  }
  auto& c = TheClaims();
  std::lock_guard guard(c.lock);
  if (c.held.count(st.st_rdev)) return DiskClaim::kTaken;
  UniqueFd fd = InheritedClaim(st.st_rdev);
  if (!fd) {
    fd.reset(::open(diskNode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return DiskClaim::kFailed;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return DiskClaim::kInUse;
      return DiskClaim::kFailed;
    }
  }
  c.held[st.st_rdev] = std::move(fd);
  return DiskClaim::kTaken;
}

void ReleaseDisk(const std::string& diskNode) {
  struct stat st{};
  if (::stat(diskNode.c_str(), &st) != 0) return;
  auto& c = TheClaims();
  std::lock_guard guard(c.lock);
  c.held.erase(st.st_rdev);  // closing the description lets the lock go
}

std::vector<int> ClaimDescriptors() {
  auto& c = TheClaims();
  std::lock_guard guard(c.lock);
  std::vector<int> fds;
  for (const auto& [disk, fd] : c.held) fds.push_back(fd.get());
  return fds;
}

}  // namespace win

BOOL ClaimVolumeDisk(LPCWSTR driveName) {
  const auto disk = win::DiskNodeOf(driveName);
  if (!disk) return win::FailWith(ERROR_INVALID_DRIVE);
  switch (win::ClaimDisk(*disk)) {
    case win::DiskClaim::kTaken: {
      struct stat st{};
      if (::stat(disk->c_str(), &st) == 0) {
        auto& c = win::TheClaims();
        std::lock_guard guard(c.lock);
        c.byLetter[*win::RootDriveLetter(driveName)] = st.st_rdev;
      }
      return TRUE;
    }
    case win::DiskClaim::kInUse: return win::FailWith(ERROR_DRIVE_LOCKED);
    case win::DiskClaim::kFailed: break;
  }
  return win::FailWithErrno();
}

void ReleaseVolumeDisk(LPCWSTR driveName) {
  // By the disk the claim took: the drive may have left, or its letter lead elsewhere, since.
  const auto letter = driveName ? win::RootDriveLetter(driveName) : std::nullopt;
  if (!letter) return;
  auto& c = win::TheClaims();
  std::lock_guard guard(c.lock);
  const auto taken = c.byLetter.find(*letter);
  if (taken == c.byLetter.end()) return;
  c.held.erase(taken->second);
  c.byLetter.erase(taken);
}
