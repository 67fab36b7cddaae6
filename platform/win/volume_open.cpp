#include "platform/win/volume_open.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/drives/drive_table.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/drives/system_disk.h"
#include "platform/win/files.h"

namespace win {
namespace {

// How long a FUSE driver may take to let go of the device after its file system is unmounted.
constexpr int kReleaseTimeoutMs = 10000;

// Resolved, or as given when it does not exist.
std::string Resolved(const std::string& path) { return posix::RealPath(path).value_or(path); }

// The folder where the drive table mounts the letter's volume, when the table fixes one: the
// "x:" link of ZORVANE_DOSDEVICES. Without it, the volume's one mount is the letter's folder.
std::optional<std::string> LetterFolder(char letter) {
  auto folder = drives::LinkedFolder(letter);
  // No folder link: any mount of the volume is someone else's.
  if (folder && !folder->empty()) *folder = Resolved(*folder);
  return folder;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The lock: refuse while anything else holds the volume; unmount the letter's own mount when it is
// idle; open with O_EXCL, which keeps mounts and other exclusive openers out while we hold it.
// A volume in use is left exactly as it was; one we unmounted is mounted again if we fail.
int OpenExclusive(char letter, const std::string& node, int flags, DWORD& error) {
  auto fail = [&](DWORD e) {
    error = e;
    return -1;
  };
  const dev_t rdev = mounts::BlockDevice(node);
  if (rdev == 0) {
    // Not a block device (an image standing in for one): the kernel's exclusive open is all there is.
    const int fd = ::open(node.c_str(), flags | O_EXCL);
    return fd >= 0 ? fd : fail(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
  }
  if (drives::DeviceHoldsRunningSystem(rdev)) return fail(ERROR_SHARING_VIOLATION);

  std::vector<mounts::Mount> onDevice;
  for (const auto& m : mounts::Read())
    if (mounts::OnDevice(m, rdev)) onDevice.push_back(m);
  if (onDevice.size() > 1) return fail(ERROR_SHARING_VIOLATION);  // another mount: not ours to undo
  bool unmounted = false, fuse = false;
  if (onDevice.size() == 1) {
    const auto& m = onDevice.front();
    const auto folder = LetterFolder(letter);
    if (m.root != "/" || (folder && Resolved(m.point) != *folder)) return fail(ERROR_SHARING_VIOLATION);
    // An unmount fails with EBUSY while a file is open on the volume: that is the in-use test.
    if (!mounts::UnmountPoint(m.point))
      return fail(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
    unmounted = true;
    fuse = m.fsType.rfind("fuse", 0) == 0;
  }
  auto undo = [&](DWORD e) {
    if (unmounted) drives::MountFolder(letter);
    return fail(e);
  };
  // Another opener of the device (a tool, a second program) holds it even without a mount.
  if (!mounts::WaitForRelease(rdev, fuse ? kReleaseTimeoutMs : 0)) return undo(ERROR_SHARING_VIOLATION);
  const int fd = ::open(node.c_str(), flags | O_EXCL);
  return fd >= 0 ? fd : undo(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
}

}  // namespace

int LockVolumeDevice(char letter, const std::string& node, int openFlags, DWORD* error) {
  DWORD why = ERROR_SUCCESS;
  const int fd = OpenExclusive(letter, node, openFlags | O_CLOEXEC, why);
  if (error) *error = why;
  return fd;
}

HANDLE OpenVolumeDevice(char letter, DWORD access, DWORD shareMode, DWORD flagsAndAttributes) {
  const auto node = drives::DeviceNode(letter);
  if (!node) return Fail(ERROR_FILE_NOT_FOUND);
  int flags = O_CLOEXEC | DirectFlag(flagsAndAttributes);
  if (access == 0) {
    flags |= O_PATH;  // a query handle needs no read or write rights, as on Windows
  } else {
    flags |= (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  }
  int fd;
  if ((access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) {
    DWORD error = ERROR_SUCCESS;
    fd = OpenExclusive(letter, *node, flags, error);
    if (fd < 0) return Fail(error);
  } else {
    fd = ::open(node->c_str(), flags);
    if (fd < 0) return Fail(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
  }
  return NewHandle(std::make_unique<DeviceObject>(fd, letter, *node, access));
}

}  // namespace win
