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

// A run of clusters of a file's data, in the file's order; lcn -1 for a sparse run.
struct NtfsRun {
  int64_t lcn;
  uint64_t clusters;
};
// A file's unnamed data as its record in the file table holds it: resident (kept in the record,
// no clusters), or in runs of clusters of which the first validBytes hold data.
struct NtfsFileData {
  bool resident = false;
  uint64_t bytes = 0, validBytes = 0;
  std::vector<NtfsRun> runs;
};
// The data of file record `record` (a file's inode number on an NTFS mount), its runs gathered from
// the extension records its attribute list names when the file lies in more pieces than one record
// holds. No value, with errno set, when a record cannot be read or is no file's (EUCLEAN), or when
// the clusters do not hold the bytes as they are (compressed or encrypted data), a record lies
// across two runs of the file table, or the attribute list lies in clusters of its own (EOPNOTSUPP).
std::optional<NtfsFileData> ReadNtfsFileData(int fd, const NtfsLayout& layout, uint64_t record);

}  // namespace win
