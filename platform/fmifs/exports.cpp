// FormatEx and Chkdsk: the file-system utility library's two calls, done with Linux's tools.
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "platform/drives/posix.h"

#include "platform/fmifs/fmifs_abi.h"
#include "platform/fmifs/operations.h"

// C linkage keeps the plain names "FormatEx" and "Chkdsk" that a caller looks up, and default
// visibility exports them even in a build that hides symbols.
#define FMIFS_EXPORT extern "C" __attribute__((visibility("default")))

FMIFS_EXPORT void FormatEx(LPCWSTR DriveRoot, DWORD MediaFlag, LPCWSTR FileSystem, LPCWSTR Label, BOOL QuickFormat,
                           DWORD ClusterSize, PFMIFSCALLBACK Callback) {
  // The callback is the one way to report an outcome, so without it nothing is formatted.
  if (!Callback) return;
  fmifs::FormatRequest request;
  // A null text becomes an empty one, since a string cannot be built from a null pointer.
  request.Root = DriveRoot ? DriveRoot : u"";
  request.MediaFlag = MediaFlag;
  request.FileSystem = FileSystem ? FileSystem : u"";
  request.Label = Label ? Label : u"";
  request.Quick = QuickFormat != 0;
  request.ClusterSize = ClusterSize;
  fmifs::Format(request, Callback);
}

FMIFS_EXPORT void Chkdsk(LPCWSTR DriveRoot, LPCWSTR FileSystem, BOOL CorrectErrors, BOOL Verbose,
                         BOOL CheckOnlyIfDirty, BOOL ScanDrive, void*, void*, PFMIFSCALLBACK Callback) {
  if (!Callback) return;
  fmifs::CheckRequest request;
  request.Root = DriveRoot ? DriveRoot : u"";
  request.FileSystem = FileSystem ? FileSystem : u"";
  // True may arrive as -1, so flags are compared with 0, not with 1.
  request.Fix = CorrectErrors != 0;
  request.Verbose = Verbose != 0;
  request.OnlyIfDirty = CheckOnlyIfDirty != 0;
  request.Scan = ScanDrive != 0;
  fmifs::Check(request, Callback);
}

namespace {

// Whether the kernel itself mounts this file system now.
bool KernelMounts(const std::string& type) {
  std::ifstream table("/proc/filesystems");
  for (std::string line; std::getline(table, line);)
    if (line.size() > type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
        line[line.size() - type.size() - 1] == '\t')
      return true;
  return false;
}

bool Found(const char* tool) { return win::posix::FindTool(tool).has_value(); }

// A file system counts as one the library formats when its formatter is here and the volume it
// makes can be mounted afterwards: by the kernel, or by the FUSE driver the drive engine runs.
struct Offered {
  const char16_t* name;
  bool (*available)();
};
constexpr Offered kOffered[] = {
    {u"NTFS", [] { return Found("mkntfs") && Found("ntfs-3g"); }},
    {u"FAT32", [] { return Found("mkfs.fat") && (KernelMounts("vfat") || Found("fusefat")); }},
    {u"FAT", [] { return Found("mkfs.fat") && (KernelMounts("vfat") || Found("fusefat")); }},
    {u"exFAT", [] { return Found("mkfs.exfat") && (KernelMounts("exfat") || Found("mount.exfat-fuse")); }},
};

}  // namespace

// The Index-th file system FormatEx can make on this machine, its name in FileSystemName (room for
// 16 characters); FALSE past the last one.
FMIFS_EXPORT BOOLEAN QueryAvailableFileSystemFormat(DWORD Index, WCHAR* FileSystemName, BYTE* MajorVersion,
                                                    BYTE* MinorVersion, BOOLEAN* Latest) {
  DWORD seen = 0;
  for (const Offered& fs : kOffered) {
    if (!fs.available() || seen++ != Index) continue;
    if (FileSystemName) std::memcpy(FileSystemName, fs.name, (std::char_traits<char16_t>::length(fs.name) + 1) * 2);
    if (MajorVersion) *MajorVersion = 0;
    if (MinorVersion) *MinorVersion = 0;
    if (Latest) *Latest = TRUE;
    return TRUE;
  }
  return FALSE;
}
