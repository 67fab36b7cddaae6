// Size and free space of a FAT volume, read from its boot sector and its first FAT. fusefat
// reports no sizes of its own, so the volume layer counts them as Windows does: whole clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win {

struct FatSpace {
  uint64_t totalBytes = 0;  // data clusters * cluster size
  uint64_t freeBytes = 0;   // free clusters * cluster size
};

// No value (errno set) when the device cannot be read or holds no FAT file system.
std::optional<FatSpace> ReadFatSpace(const std::string& node);

}  // namespace win
