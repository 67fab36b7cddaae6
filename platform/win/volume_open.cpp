#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/win/drive_table.h"
#include "platform/win/files.h"

namespace win {

HANDLE OpenVolumeDevice(char letter, DWORD access, DWORD shareMode) {
  const auto node = drives::DeviceNode(letter);
  if (!node) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  if (access == 0) {
    flags |= O_PATH;  // a query handle needs no read or write rights, as on Windows
  } else {
    flags |= (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // No sharing for writing: the kernel refuses O_EXCL while the device is mounted or held.
    if ((access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) flags |= O_EXCL;
  }
  const int fd = ::open(node->c_str(), flags);
  if (fd < 0) {
    SetLastError(errno == EBUSY ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(std::make_unique<DeviceObject>(fd, letter, *node, access));
}

}  // namespace win
