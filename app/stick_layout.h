// The layout Create gives the stick it erases: a new MBR, the data partition from 1 MiB, and a
// boot partition at the end of the disk that the boot tool fills with the image's boot set.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/ustring.h"
#include "platform/win/wintypes.h"

// One item of the image: its path inside the image ("sources\boot.wim"), size and folder flag.
struct TImageItem {
  String Path;
  uint64_t Size = 0;
  bool IsFolder = false;
};

// Bytes of the image's boot set: every file outside "sources", plus "sources\boot.wim".
uint64_t BootSetBytes(const std::vector<TImageItem>& Items);

// Where the partitions go, in bytes; or why the disk cannot be laid out (Refusal non-empty).
struct TStickLayout {
  String Refusal;
  uint64_t DataStart = 0, DataLength = 0;
  uint64_t BootStart = 0, BootLength = 0;
};

// The layout of a disk of DiskBytes with SectorBytes-byte sectors for a boot set of BootSet bytes.
// Refused: a sector size other than 512 or 4096, a disk MBR cannot describe whole, a disk too
// small for both partitions. Drive names the drive in the refusal ("E:").
TStickLayout PlanStickLayout(uint64_t DiskBytes, uint32_t SectorBytes, uint64_t BootSet, const String& Drive);

// The size of the boot partition, in bytes, for a boot set on a disk of this sector size.
uint64_t BootPartitionBytes(uint64_t BootSet, uint32_t SectorBytes);

// The disk under a drive, as the storage stack reports it.
struct TDriveDisk {
  DWORD Number = 0;     // \\.\PhysicalDriveN
  DWORD Partition = 0;  // the drive's partition number, 0 when it is the whole disk
  uint64_t Bytes = 0;
  uint32_t SectorBytes = 512;
  String Vendor, Product;
  // Data volumes of the disk other than the drive (firmware and empty entries not counted).
  int OtherVolumes = 0;
};

// No value, with the last error set, when the drive's disk cannot be queried. Counting the other
// volumes reads the disk's partition table; without it only the storage stack is asked.
std::optional<TDriveDisk> QueryDriveDisk(char16_t Letter, bool CountOtherVolumes = true);
// The drives on the disk with this number, as "E:, F:".
String DiskDrives(DWORD Number);
