/*
 * Answers Windows volume queries on Linux by turning a drive letter or path into a device node or
 * mount folder and reading the facts from there. A letter goes through the drive table: with a
 * block device behind it the file system is probed directly, otherwise its folder is matched
 * against the mount table. Free space comes from statvfs on the native path, so a drive has to be
 * mounted before its sizes can be read. Failures travel as errno from the helpers and become a
 * Windows last error at the exported call, which makes it important to translate errno before
 * anything else can change it. The error mode is the one piece of state kept between calls.
 */
#include "platform/win/volumes.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/core/ustring.h"
#include "platform/drives/block_devices.h"
#include "platform/drives/drive_letter.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/fat_space.h"
#include "platform/drives/fs_probe.h"
#include "platform/drives/mounts.h"
#include "platform/drives/posix.h"
#include "platform/win/disks.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/storage_bus.h"
#include "platform/win/volume_controls.h"

namespace {

// Atomic, so that the exchange in SetErrorMode hands each caller exactly the value it replaced,
// even when threads set the mode at once.
std::atomic<UINT> errorMode{0};

// How a volume query that failed in the drive table answers, as Windows would.
DWORD VolumeError(int err) {
  // These three have a meaning particular to volumes: no such drive, no medium in it, and a medium
  // whose file system is not recognised. The rest take the general mapping.
  switch (err) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EMEDIUMTYPE: return ERROR_UNRECOGNIZED_VOLUME;
    default: return win::ErrorFromErrno(err);
  }
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The file system a folder-only drive (no device link, or a root without a block device) sits on.
std::optional<win::FsFacts> FolderFileSystem(const std::string& folder) {
  // Mount points are compared as text, so symbolic links have to be resolved first; a folder that
  // cannot be resolved has no answer.
  const auto real = win::posix::RealPath(folder);
  if (!real) return std::nullopt;
  const std::string& path = *real;
  const win::mounts::Mount* best = nullptr;
  // best points into this table, so the table must stay alive until the last use of best.
  const auto all = win::mounts::Read();
  for (const auto& m : all) {
    // The character after the prefix must be a slash, or a mount on /media/a would also claim
    // /media/ab. The root mount is tested by itself because its point already ends in the slash.
    const bool inside = path == m.point || m.point == "/" ||
                        (path.compare(0, m.point.size(), m.point) == 0 && path[m.point.size()] == '/');
    // The longest mount point is the one nearest the folder. With >= the later of two mounts on
    // the same point wins, which is the one that covers the other when the table is in mount
    // order.
    if (inside && (!best || m.point.size() >= best->point.size())) best = &m;
  }
  if (!best) return std::nullopt;
  // A block device is probed for the full facts. Any other source, such as a network share, or a
  // probe that fails, leaves just the type named in the mount table.
  if (win::mounts::BlockDevice(best->source) != 0)
    if (auto facts = win::ProbeFileSystem(best->source)) return facts;
  win::FsFacts facts;
  facts.type = best->fsType;
  return facts;
}

struct Spelling {
  std::string name;
  DWORD flags;
};

// The name and flags Windows reports for a file system.
Spelling WindowsSpelling(const win::FsFacts& fs) {
  const DWORD fat = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  if (fs.type == "ntfs")
    return {"NTFS", FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                        FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_SUPPORTS_SPARSE_FILES |
                        FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_OBJECT_IDS | FILE_NAMED_STREAMS |
                        FILE_SUPPORTS_HARD_LINKS};
  // FAT12 and FAT16 share the name "FAT"; FAT32 alone is told apart by its version.
  if (fs.type == "vfat") return {fs.version == "FAT32" ? "FAT32" : "FAT", fat};
  if (fs.type == "exfat") return {"exFAT", fat};
  if (fs.type == "udf") return {"UDF", FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK};
  if (fs.type == "iso9660") return {"CDFS", FILE_CASE_SENSITIVE_SEARCH | FILE_UNICODE_ON_DISK};
  // A file system Windows has no name for keeps this system's own.
  return {fs.type, FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                       FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_HARD_LINKS};
}

// The 32-bit volume serial number from blkid's UUID: NTFS keeps 64 bits, of which Windows shows
// the low half; FAT and exFAT show "XXXX-XXXX" as it is.
DWORD SerialNumber(const win::FsFacts& fs) {
  // Dropping everything but hex digits removes the dashes: FAT's "1234-ABCD" becomes 1234ABCD and
  // gives 0x1234ABCD. An NTFS id of 0123456789ABCDEF keeps its last eight digits and gives
  // 0x89ABCDEF. Other types keep the first eight, and an id with no hex digits gives 0. Eight
  // digits at most means the value always fits a DWORD.
  std::string hex;
  for (char c : fs.uuid)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  if (hex.empty()) return 0;
  if (fs.type == "ntfs" && hex.size() >= 8) hex = hex.substr(hex.size() - 8);
  else hex = hex.substr(0, 8);
  return static_cast<DWORD>(std::strtoul(hex.c_str(), nullptr, 16));
}

// Copies text with its terminating zero into a buffer of size characters.
bool CopyOut(const std::string& utf8, LPWSTR buffer, DWORD size) {
  // A null buffer means the caller does not want this text, which counts as success.
  if (!buffer) return true;
  const String text = rtl::FromUtf8(utf8);
  // The terminating zero needs room too: "NTFS" takes a size of 5. Text that does not fit leaves
  // the buffer untouched.
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return true;
}

// Appends text with a terminating zero and records where it starts, counted from the start of the
// descriptor. Empty text leaves the offset as it was, which is 0 in a cleared descriptor and means
// the string is absent.
void PutString(std::vector<BYTE>& out, DWORD& offset, const std::string& text) {
  if (text.empty()) return;
  offset = static_cast<DWORD>(out.size());
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The size of a device that is a whole disk (no partition of one), 0 for anything else.
uint64_t WholeImageDevice(const std::string& node) {
  const dev_t dev = win::mounts::BlockDevice(node);
  if (dev == 0) return 0;
  const std::string folder = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  // The kernel puts a "partition" entry in the sysfs folder of a partition and not in that of a
  // whole disk.
  if (::access((folder + "/partition").c_str(), F_OK) == 0) return 0;
  return win::BlockDeviceBytes(node);
}

}  // namespace

extern "C" {

DWORD GetLogicalDrives() {
  // Cleared so that a mask of 0 reads as no drives rather than as a failure.
  SetLastError(ERROR_SUCCESS);
  return win::drives::LogicalDriveMask();
}

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }

UINT GetErrorMode() { return errorMode.load(); }

// Routes a control by the kind of handle, then by the device type in the upper 16 bits of the
// code. File-system controls go to FileControl or VolumeControl, and other device controls to
// DiskControl, except the storage property query, which is answered here. The call is synchronous,
// and the overlapped argument is ignored.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPOVERLAPPED) {
  if (bytesReturned) *bytesReturned = 0;
  auto* object = win::HandleAs<win::DeviceObject>(device);
  if (!object) {
    // A file's own controls.
    const auto* file = win::HandleAs<win::FdObject>(device);
    if (file && ioControlCode >> 16 == FILE_DEVICE_FILE_SYSTEM)
      return win::FileControl(file->Fd(), ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                              bytesReturned);
    // A live handle of another kind does not support the function; a value that is no handle at
    // all gets the other error.
    return win::FailWith(win::LookupHandle(device) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  }
  if (ioControlCode >> 16 == FILE_DEVICE_FILE_SYSTEM)
    return win::VolumeControl(*object, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
  if (ioControlCode != IOCTL_STORAGE_QUERY_PROPERTY)
    return win::DiskControl(*object, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
  if (!inBuffer || inBufferSize < sizeof(STORAGE_PROPERTY_QUERY)) return win::FailWith(ERROR_INVALID_PARAMETER);
  DWORD propertyId, queryType;
  // Copied out as plain integers because the caller's buffer may be unaligned and may hold values
  // outside the enums.
  std::memcpy(&propertyId, inBuffer, 4);
  std::memcpy(&queryType, static_cast<const BYTE*>(inBuffer) + 4, 4);
  if (propertyId != StorageDeviceProperty) return win::FailWith(ERROR_NOT_SUPPORTED);
  if (queryType != PropertyStandardQuery && queryType != PropertyExistsQuery)
    return win::FailWith(ERROR_INVALID_PARAMETER);
  // Only a storage device answers; a drive-table link to anything else does not.
  struct stat st;
  if (::stat(object->Node.c_str(), &st) != 0) return win::FailWithErrno();
  if (!S_ISBLK(st.st_mode)) return win::FailWith(ERROR_INVALID_FUNCTION);
  // An existence query is answered by success alone, with no bytes returned.
  if (queryType == PropertyExistsQuery) return TRUE;

  const win::StorageFacts facts = win::StorageFactsOf(object->Node);
  STORAGE_DEVICE_DESCRIPTOR head;
  std::memset(&head, 0, sizeof head);
  head.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
  head.DeviceType = facts.deviceType;
  head.RemovableMedia = facts.removable ? 1 : 0;
  head.BusType = static_cast<STORAGE_BUS_TYPE>(facts.busType);
  // Reserves the descriptor's 40 bytes, so the strings land behind it. With vendor "ABC" and
  // product "DE" and nothing else, the offsets are 40 and 44 and the size is 47. The header itself
  // is copied in last, once its offsets and size are known.
  std::vector<BYTE> out(sizeof head);
  PutString(out, head.VendorIdOffset, facts.vendor);
  PutString(out, head.ProductIdOffset, facts.product);
  PutString(out, head.ProductRevisionOffset, facts.revision);
  PutString(out, head.SerialNumberOffset, facts.serial);
  head.Size = static_cast<DWORD>(out.size());
  // Eight bytes hold Version and Size. Size keeps the full length even when the copy is cut, so a
  // caller can ask with 8 bytes, allocate Size bytes and ask again.
  if (!outBuffer || outBufferSize < 8) return win::FailWith(ERROR_INSUFFICIENT_BUFFER);
  // A short buffer gets what fits, as Windows does; offsets into the cut-off part are cleared.
  for (DWORD* offset : {&head.VendorIdOffset, &head.ProductIdOffset, &head.ProductRevisionOffset, &head.SerialNumberOffset})
    if (*offset >= outBufferSize) *offset = 0;
  std::memcpy(out.data(), &head, sizeof head);
  const DWORD copied = std::min<DWORD>(outBufferSize, static_cast<DWORD>(out.size()));
  std::memcpy(outBuffer, out.data(), copied);
  if (bytesReturned) *bytesReturned = copied;
  return TRUE;
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           DWORD* volumeSerialNumber, DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
  if (!rootPathName) return win::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string_view root(rootPathName);
  // The root needs its separator: "C:" is an invalid name, while "C:\dir" is well formed but no
  // root and gets the next error.
  if (!win::UsesDriveLetters(root) || root.size() < 3 || !IsSeparator(root[2])) return win::FailWith(ERROR_INVALID_NAME);
  if (root.size() > 3) return win::FailWith(ERROR_DIR_NOT_ROOT);
  const char letter = *win::PathDriveLetter(root);
  if (!(win::drives::LogicalDriveMask() & (1u << (letter - 'A')))) return win::FailWith(ERROR_PATH_NOT_FOUND);

  std::optional<win::FsFacts> fs;
  const auto node = win::drives::DeviceNode(letter);
  // A block device is probed without mounting it. Other drives are judged by the file system under
  // their folder, where finding none is reported as an unrecognised volume.
  if (node && win::mounts::BlockDevice(*node)) {
    fs = win::ProbeFileSystem(*node);
  } else if (auto folder = win::drives::MountFolder(letter)) {
    fs = FolderFileSystem(*folder);
    if (!fs) errno = EMEDIUMTYPE;
  }
  // Depends on errno from whichever step failed above, so no call that could change it may come in
  // between.
  if (!fs) return win::FailWith(VolumeError(errno));

  const Spelling spelling = WindowsSpelling(*fs);
  // Both texts are copied before the numeric results are stored, so a buffer that is too short
  // leaves the serial number, name length and flags unwritten.
  if (!CopyOut(fs->label, volumeNameBuffer, volumeNameSize) ||
      !CopyOut(spelling.name, fileSystemNameBuffer, fileSystemNameSize))
    return win::FailWith(ERROR_BAD_LENGTH);
  if (volumeSerialNumber) *volumeSerialNumber = SerialNumber(*fs);
  if (maximumComponentLength) *maximumComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = spelling.flags;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes) {
  if (!directoryName) return win::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string_view name(directoryName);
  std::string path;
  std::optional<std::string> node;
  if (win::UsesDriveLetters(name)) {
    const char letter = *win::PathDriveLetter(name);
    // A live image over a whole stick: its file system is read-only and as small as the image,
    // but the drive is the stick, all of it, and none of it free.
    if (const auto whole = win::drives::DeviceNode(letter); whole && name.size() <= 3 && win::HoldsIsoImage(*whole)) {
      // A size of 0 means the node is a partition or no block device; the query then goes on to
      // the mounted file system. So does a path longer than "X:\", which the length test above
      // keeps out.
      if (const uint64_t bytes = WholeImageDevice(*whole)) {
        if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = 0;
        if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = bytes;
        if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
      }
    }
    const auto folder = win::drives::MountFolder(letter);  // mounts a formatted volume on demand
    if (!folder) return win::FailWith(VolumeError(errno));
    const auto native = win::NativePath(name);
    if (!native) return win::FailWith(ERROR_PATH_NOT_FOUND);
    path = *native;
    // Set for drive-letter paths only, so the FAT count further down is not tried for native
    // paths.
    node = win::drives::DeviceNode(letter);
  } else {
    const auto native = win::NativePath(name);
    if (!native) return win::FailWith(ERROR_PATH_NOT_FOUND);
    path = *native;
  }
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0)
    return win::FailWith(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::ErrorFromErrno(errno));
  // statvfs counts blocks in units of f_frsize, not f_bsize. f_bavail leaves out blocks reserved
  // for privileged users, so the caller's share can be smaller than the total free space.
  ULONGLONG total = ULONGLONG(vfs.f_blocks) * vfs.f_frsize;
  ULONGLONG freeToCaller = ULONGLONG(vfs.f_bavail) * vfs.f_frsize;
  ULONGLONG freeTotal = ULONGLONG(vfs.f_bfree) * vfs.f_frsize;
  if (total == 0 && node) {
    // fusefat answers with no sizes at all: count the clusters on the volume itself.
    const auto fs = win::ProbeFileSystem(*node);
    if (fs && fs->type == "vfat") {
      if (auto space = win::ReadFatSpace(*node)) {
        total = space->totalBytes;
        freeToCaller = freeTotal = space->freeBytes;
      }
    }
  }
  // Each result is optional. If neither statvfs nor the FAT count gave sizes, the zeros are
  // returned with success.
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = freeToCaller;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = total;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = freeTotal;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
  ULARGE_INTEGER total{}, freeBytes{};
  // Validates the path, mounts the drive if needed and gets the sizes in bytes. It also rejects a
  // null path, which the code below relies on.
  if (!GetDiskFreeSpaceExW(rootPathName, nullptr, &total, &freeBytes)) return FALSE;
  // The file system's own allocation unit, as statvfs tells it; drivers that tell none (fusefat)
  // are taken at FAT32's largest cluster, so that what is counted in clusters never falls short.
  DWORD clusterBytes = 32768;
  if (const auto native = win::NativePath(rootPathName)) {
    struct statvfs vfs;
    // The lower bound keeps the sectors per cluster at 1 or more and the divisor above zero; the
    // upper one is 16 MiB. A value outside the range leaves the default in place.
    if (::statvfs(native->c_str(), &vfs) == 0 && vfs.f_bsize >= 512 && vfs.f_bsize <= (1u << 24) &&
        vfs.f_blocks != 0)
      clusterBytes = static_cast<DWORD>(vfs.f_bsize);
  }
  // Counts are 32-bit here: 32 TiB in 4096-byte clusters is 2^33 and is reported as 0xFFFFFFFF
  // instead of wrapping to 0. Division rounds down, so 1,000,000,000 bytes give 244140 clusters of
  // 8 sectors.
  const auto clamp = [](ULONGLONG clusters) { return static_cast<DWORD>(std::min<ULONGLONG>(clusters, 0xFFFFFFFFu)); };
  if (sectorsPerCluster) *sectorsPerCluster = clusterBytes / 512;
  if (bytesPerSector) *bytesPerSector = 512;
  if (numberOfFreeClusters) *numberOfFreeClusters = clamp(freeBytes.QuadPart / clusterBytes);
  if (totalNumberOfClusters) *totalNumberOfClusters = clamp(total.QuadPart / clusterBytes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength) {
  if (!fileName || !volumePathName || bufferLength == 0) return win::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string_view name(fileName);
  std::u16string root;
  if (win::UsesDriveLetters(name)) {
    // The letter alone decides the answer; neither the drive nor the file has to exist.
    root = {static_cast<char16_t>(std::toupper(*win::PathDriveLetter(name))), u':', u'\\'};
  } else {
    // A path of the system's own: the mount that holds it, then the drive of that mount's device.
    const auto native = win::NativePath(name);
    if (!native) return win::FailWith(ERROR_PATH_NOT_FOUND);
    std::string path = *native;
    std::optional<std::string> real;
    // The file may not exist yet, so the path is shortened until some ancestor resolves:
    // /data/new/file, then /data/new, then /data. A slash at position 0 is kept, so the last
    // attempt is "/". A relative path that runs out of slashes fails.
    while (!(real = win::posix::RealPath(path))) {
      const auto slash = path.find_last_of('/');
      if (slash == std::string::npos || path.size() <= 1) return win::FailWith(ERROR_PATH_NOT_FOUND);
      path.resize(slash == 0 ? 1 : slash);
    }
    const win::mounts::Mount* holder = nullptr;
    const win::mounts::Snapshot table = win::mounts::Read();
    for (const auto& mount : table) {
      const bool below = *real == mount.point ||
                         (real->rfind(mount.point, 0) == 0 && (mount.point == "/" || (*real)[mount.point.size()] == '/'));
      // The same longest-point rule as in FolderFileSystem; table has to outlive holder, which
      // points into it.
      if (below && (!holder || mount.point.size() >= holder->point.size())) holder = &mount;
    }
    if (holder) {
      const uint32_t drives = win::drives::LogicalDriveMask();
      // Letters are tried from A to Z and the first whose block device carries the mount wins.
      // Drives without a block device are passed over, as 0 stands for no device.
      for (int i = 0; i < 26 && root.empty(); ++i) {
        if (!(drives & (1u << i))) continue;
        const char letter = static_cast<char>('A' + i);
        const auto node = win::drives::DeviceNode(letter);
        const dev_t device = node ? win::mounts::BlockDevice(*node) : 0;
        if (device != 0 && win::mounts::OnDevice(*holder, device)) root = {static_cast<char16_t>(u'A' + i), u':', u'\\'};
      }
      // A mount of no drive: the folder it is mounted on is the volume's path.
      if (root.empty()) root = rtl::FromUtf8(holder->point == "/" ? "/" : holder->point + "/");
    } else {
      root = u"/";
    }
  }
  // The length includes the terminating zero, so "X:\" needs 4 characters. The check comes before
  // the copy, so a short buffer is left unwritten.
  if (root.size() + 1 > bufferLength) return win::FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::copy(root.begin(), root.end(), volumePathName);
  volumePathName[root.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
