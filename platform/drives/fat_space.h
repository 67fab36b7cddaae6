// Size and free space of a FAT volume, read from its boot sector and its first FAT. fusefat
// reports no sizes of its own, so the volume layer counts them as Windows does: whole clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct FatSpace {
  uint64_t totalBytes = 0;  // data clusters * cluster size
  uint64_t freeBytes = 0;   // free clusters * cluster size
};

// No value (errno set) when the device cannot be read or holds no FAT file system.
std::optional<FatSpace> ReadFatSpace(const std::string& node);

// The data clusters of a FAT volume, as its boot sector and first FAT describe them.
struct FatClusters {
  uint64_t dataOffset = 0;    // bytes from the volume's start to its first data cluster (cluster 2)
  uint64_t clusterBytes = 0;
  std::vector<bool> free;     // one entry a data cluster, from cluster 2 on: true for a free one
};
// No value (errno set) when the device open on fd cannot be read or holds no FAT file system.
std::optional<FatClusters> ReadFatClusters(int fd);

}  // namespace win
