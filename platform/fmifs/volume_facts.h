// Facts of a block device that the formatters need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fmifs {

struct VolumeFacts {
  uint64_t Size = 0;           // bytes
  uint32_t SectorSize = 512;   // logical sector size in bytes
  uint64_t PartitionStart = 0; // first sector (in SectorSize units); 0 for a whole disk
  uint32_t Heads = 255;        // geometry a boot sector records; the common BIOS translation
  uint32_t SectorsPerTrack = 63;
};

// Reads the facts of an open block device; errno on failure.
int ReadVolumeFacts(int fd, VolumeFacts& facts);

}  // namespace fmifs
