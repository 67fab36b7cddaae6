// FlushFileBuffers on "\\.\X:": everything written to the volume goes from the system's caches
// to the device, as Windows does for a volume handle. On Linux that is three caches: the file
// systems mounted from the volume, the volume's own block cache, and the cache of the disk that
// holds it (a boot record is written through the disk).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/drives/block_devices.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/mounts.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/files.h"

namespace win {
namespace {

// The node of the whole disk a partition lies on; empty for anything else.
std::string DiskOfPartition(dev_t rdev) {
  const auto facts = FactsOfDev(rdev);
  return facts && facts->partition != 0 ? facts->diskNode : std::string();
}

// Writes out a file system, and through fsync the block cache and the device's own write cache.
bool SyncFolder(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::syncfs(fd.get()) == 0;
}

bool SyncNode(const std::string& node) {
  const UniqueFd fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

BOOL FlushVolume(const DeviceObject& volume) {
  if (!(volume.Access & GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED);
  int error = 0;
  for (const auto& point : drives::MountPoints(volume.Node))
    if (!SyncFolder(point) && !error) error = errno;
  if (::fsync(volume.Fd()) != 0 && !error) error = errno;
  struct stat st;
  if (::fstat(volume.Fd(), &st) == 0 && S_ISBLK(st.st_mode)) {
    const std::string disk = DiskOfPartition(st.st_rdev);
    if (!disk.empty() && !SyncNode(disk) && !error) error = errno;
  }
  return error ? FailWith(ErrorFromErrno(error)) : TRUE;
}

}  // namespace win
