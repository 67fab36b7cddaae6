// An NTFS volume's layout and its cluster bitmap, read from the device: what Windows' NTFS answers
// through FSCTL_GET_NTFS_VOLUME_DATA and FSCTL_GET_VOLUME_BITMAP. On a volume that is mounted the
// answer is what the driver has written so far.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace win {

struct NtfsLayout {
  uint64_t serial = 0;
  uint64_t sectors = 0;   // the boot sector's count; the backup boot sector is the sector after them
  uint64_t clusters = 0;  // whole clusters in those sectors, from cluster 0 at sector 0
  uint32_t sectorBytes = 0, clusterBytes = 0, recordBytes = 0;
  uint64_t mftLcn = 0, mftMirrorLcn = 0;
  uint64_t mftValidBytes = 0;  // of the file table's data, what holds records
  // The clusters kept for the file table to grow into, [start, end), as ntfs-3g sets them when it
  // mounts the volume: it takes the table's new clusters from there, and the data's only once the
  // rest of the volume is full.
  uint64_t mftZoneStart = 0, mftZoneEnd = 0;
};

// No value, with errno set (EMEDIUMTYPE: no NTFS this reader knows), when it cannot be read.
std::optional<NtfsLayout> ReadNtfsLayout(int fd);
// The volume's cluster bitmap ($Bitmap's data): one bit a cluster, set for a cluster in use,
// (clusters + 7) / 8 bytes. No value, with errno set, when it cannot be read.
std::optional<std::vector<uint8_t>> ReadNtfsBitmap(int fd, const NtfsLayout& layout);

}  // namespace win
