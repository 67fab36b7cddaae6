// What a volume carries, read from its superblocks with libblkid.
#pragma once

#include <optional>
#include <string>

namespace win {

struct FsFacts {
  std::string type;     // blkid's name: "ntfs", "vfat", "exfat", "ext4", ...
  std::string version;  // "FAT32", "FAT16", ... for vfat
  std::string label;
  std::string uuid;
};

// The file system on a device node; no value (errno set) when the device cannot be read
// (ENOENT, EACCES, ENOMEDIUM for an empty one) or carries no file system (EMEDIUMTYPE).
std::optional<FsFacts> ProbeFileSystem(const std::string& node);

}  // namespace win
