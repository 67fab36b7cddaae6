#include "platform/win/files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/drives/file_writes.h"
#include "platform/drives/unique_fd.h"
#include "platform/win/disks.h"
#include "platform/win/paths.h"
#include "platform/win/volume_open.h"

namespace {

// A file opened for writing: where its bytes go, and whether they go there with direct I/O.
class WritableFile : public win::FdObject {
 public:
  WritableFile(int fd, win::writes::Target target) : FdObject(fd), target_(std::move(target)) {
    const int flags = ::fcntl(fd, F_GETFL);
    direct_ = flags >= 0 && (flags & O_DIRECT);  // FILE_FLAG_NO_BUFFERING
    if (!direct_ && win::writes::WantsDirectIo(target_))
      direct_ = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  }

  // Writes all of it, or answers the errno of the write that failed; *done counts what was written.
  int WriteAll(const char* data, size_t size, size_t* done) {
    *done = 0;
    int error = 0;
    // A short write is no error: of 10000 bytes, if the first write takes 4096, the next asks for
    // 5904 starting at data + 4096.
    while (*done < size) {
      const ssize_t n = ::write(Fd(), data + *done, size - *done);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        *done += static_cast<size_t>(n);
        continue;
      }
      // A write that returns 0 sets no errno, so it is counted as a full disk instead of being
      // retried without end.
      error = n == 0 ? ENOSPC : errno;
      // ntfs-3g allocates at most one run per bitmap block for a request, so on a small volume a
      // large request can find no room that page-sized ones still find: the rest goes page-wise.
      if (direct_ && error == ENOSPC) {
        // Cleared before the retry, so the fallback happens once per file: another ENOSPC ends the
        // loop. What *done counts stays written, and later calls on this file are buffered too.
        direct_ = false;
        const int flags = ::fcntl(Fd(), F_GETFL);
        if (flags >= 0 && ::fcntl(Fd(), F_SETFL, flags & ~O_DIRECT) == 0) {
          // Without this reset a retry that writes all the rest would still answer ENOSPC.
          error = 0;
          continue;
        }
      }
      break;
    }
    // Reached after a failure as well, so the count passed on may be less than size, or 0.
    win::writes::Written(target_, Fd(), *done);
    return error;
  }

 private:
  win::writes::Target target_;
  // True while the fallback from direct to buffered writes is still to be had.
  bool direct_ = false;
};

// With neither access bit the file is opened read-only, as open() needs some mode. O_CLOEXEC keeps
// the descriptor out of programs this process starts. GENERIC_WRITE with CREATE_ALWAYS gives
// O_CLOEXEC | O_WRONLY | O_CREAT | O_TRUNC.
int OpenFlags(DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    default: return flags;
  }
}

// Answers -1 for a closed or unknown handle and for an object that holds no descriptor; callers
// turn that into ERROR_INVALID_HANDLE.
int FdOf(HANDLE handle) {
  auto* object = win::HandleAs<win::FdObject>(handle);
  return object ? object->Fd() : -1;
}

// FILE_FLAG_NO_BUFFERING opens the file for direct I/O: on a FUSE mount every read goes to the
// driver, which reads the device (see FSCTL_DISMOUNT_VOLUME for the device's own cache).
HANDLE OpenFile(std::u16string_view name, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes) {
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const auto native = win::NativePath(name);
  if (!native) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const int flags = OpenFlags(desiredAccess, creationDisposition);
  const bool unbuffered = flagsAndAttributes & FILE_FLAG_NO_BUFFERING;
  win::UniqueFd fd(::open(native->c_str(), flags | (unbuffered ? O_DIRECT : 0), 0666));
  if (!fd && unbuffered && errno == EINVAL) {
    // A file system without direct I/O: the file's cached pages are dropped instead, so what is
    // read next comes from below the cache.
    fd.reset(::open(native->c_str(), flags, 0666));
    if (fd) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  if (!fd) {
    win::FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a folder opened as a file
    return INVALID_HANDLE_VALUE;
  }
  if ((desiredAccess & GENERIC_WRITE) && S_ISREG(st.st_mode)) {
    auto target = win::writes::TargetOf(fd.get());
    return win::NewHandle(std::make_unique<WritableFile>(fd.release(), std::move(target)));
  }
  return win::NewHandle(std::make_unique<win::FdObject>(fd.release()));
}

}  // namespace

int win::DirectFlag(DWORD flagsAndAttributes) { return (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) ? O_DIRECT : 0; }

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view name(fileName);
  if (auto letter = win::DeviceLetter(name))
    return win::OpenVolumeDevice(*letter, desiredAccess, shareMode, flagsAndAttributes);
  if (auto disk = win::PhysicalDriveNumber(name))
    return win::OpenPhysicalDrive(*disk, desiredAccess, shareMode, flagsAndAttributes);
  return OpenFile(name, desiredAccess, creationDisposition, flagsAndAttributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED) {
  if (bytesRead) *bytesRead = 0;
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  ssize_t n;
  do {
    // One successful read is enough, even if it brings fewer bytes than asked for. At the end of
    // the file the call answers TRUE with 0 bytes.
    n = ::read(fd, buffer, bytesToRead);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return win::FailWithErrno();
  if (bytesRead) *bytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED) {
  if (bytesWritten) *bytesWritten = 0;
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  const char* data = static_cast<const char*>(buffer);
  // Matches just the handles made for regular files with GENERIC_WRITE; pipes and other
  // descriptors take the loop below.
  if (auto* writable = win::HandleAs<WritableFile>(file)) {
    size_t written = 0;
    const int error = writable->WriteAll(data, bytesToWrite, &written);
    // Stored before the error is looked at, so a caller that gets FALSE still learns how much was
    // written.
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(written);
    return error == 0 ? TRUE : win::FailWith(win::ErrorFromErrno(error));
  }
  DWORD done = 0;
  // Windows writes the whole buffer to a file in one call; a short write here means the disk is full.
  while (done < bytesToWrite) {
    const ssize_t n = ::write(fd, data + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (bytesWritten) *bytesWritten = done;
      return n == 0 ? win::FailWith(ERROR_DISK_FULL) : win::FailWithErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  const int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
                   : moveMethod == FILE_END   ? SEEK_END : -1;
  // An unknown move method became -1 above and is refused before it can reach lseek.
  if (whence < 0) return win::FailWith(ERROR_INVALID_PARAMETER);
  // The distance is signed: -10 with FILE_END lands ten bytes before the end. A result below 0
  // makes lseek fail with EINVAL, which becomes ERROR_INVALID_PARAMETER.
  const off_t pos = ::lseek(fd, distance.QuadPart, whence);
  if (pos < 0) return win::FailWithErrno();
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(fd, &st) != 0) return win::FailWithErrno();
  if (size) size->QuadPart = st.st_size;
  // A device node's own size is 0: the device's is what reading it meets (an image on a disc).
  uint64_t bytes = 0;
  if (S_ISBLK(st.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return win::FailWithErrno();
    if (size) size->QuadPart = static_cast<int64_t>(bytes);
  }
  return TRUE;
}

// Cuts or extends the file at the current position, so SetFilePointerEx goes first: at position
// 100 a file of 4096 bytes keeps 100, and a position past the end adds zeros.
BOOL SetEndOfFile(HANDLE file) {
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) return win::FailWithErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  // Tested first because a DeviceObject is an FdObject too: FdOf would accept it, and the volume
  // would get no more than an fsync.
  if (const auto* volume = win::HandleAs<win::DeviceObject>(file)) return win::FlushVolume(*volume);
  const int fd = FdOf(file);
  if (fd < 0) return win::FailWith(ERROR_INVALID_HANDLE);
  return ::fsync(fd) == 0 ? TRUE : win::FailWithErrno();
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  const auto native = path ? win::NativePath(path) : std::nullopt;
  if (!native) return win::FailWith(ERROR_PATH_NOT_FOUND);
  // EEXIST is translated here because the general table gives ERROR_FILE_EXISTS, while Windows
  // answers ERROR_ALREADY_EXISTS for a folder.
  if (::mkdir(native->c_str(), 0777) != 0) return errno == EEXIST ? win::FailWith(ERROR_ALREADY_EXISTS)
                                                                   : win::FailWithErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  const auto native = path ? win::NativePath(path) : std::nullopt;
  if (!native) return win::FailWith(ERROR_PATH_NOT_FOUND);
  // unlink removes a symbolic link itself, not the file it leads to.
  return ::unlink(native->c_str()) == 0 ? TRUE : win::FailWithErrno();
}

DWORD GetFileAttributesW(LPCWSTR path) {
  auto native = path ? win::NativePath(path) : std::nullopt;
  struct stat st;
  if (!native) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // A trailing separator would make lstat follow a link.
  while (native->size() > 1 && native->back() == '/') native->pop_back();
  if (::lstat(native->c_str(), &st) != 0) {
    win::FailWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  // The second stat follows the link to learn whether it leads to a folder: such a link answers
  // 0x410, a dangling one 0x400.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    const bool dir = ::stat(native->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (dir ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
