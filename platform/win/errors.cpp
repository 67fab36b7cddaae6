/*
 * Keeps a last-error code per thread and translates errno into it, so that a failing call can
 * record the cause and return FALSE in one statement.
 */
#include <errno.h>

#include "platform/win/wintypes.h"

namespace {
// Successful file calls leave this untouched, so it means something only right after a failure.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

namespace win {

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // open also gives ENOENT for a missing parent folder, so that too becomes file not found.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    // CreateDirectoryW catches EEXIST itself, to answer ERROR_ALREADY_EXISTS instead.
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return ERROR_IO_DEVICE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOTTY: return ERROR_INVALID_FUNCTION;
    case EUCLEAN: return ERROR_DISK_CORRUPT;
    default: return ERROR_ERRNO_BASE | static_cast<DWORD>(err);
  }
}

// Call it before anything else can overwrite errno; with errno 0 it returns FALSE yet records
// ERROR_SUCCESS.
BOOL FailWithErrno() {
  SetLastError(ErrorFromErrno(errno));
  return FALSE;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace win
