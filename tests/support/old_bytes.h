// A used stick's old bytes, and what is left of them once the stick is made: every sector of the
// device is marked before, and afterwards each sector is looked at against what the file system
// itself (ntfs-3g's ntfscat for NTFS's bitmap, the FAT for a FAT volume) says is in use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ztest {

// Marks every sector of the device (not zero anywhere): what a stick in use holds.
void FillWithOldBytes(const std::string& node);

// The sectors of the device that still hold their old bytes: how many, and the first few.
struct OldSectors {
  uint64_t count = 0;
  std::vector<uint64_t> first;
};
OldSectors FindOldSectors(const std::string& node);

// A volume's free space as its file system marks it, and the bytes there.
struct FreeSpace {
  uint64_t freeClusters = 0;
  uint64_t nonZeroFreeClusters = 0;  // free clusters holding a byte other than zero
  uint64_t tailSectors = 0;          // sectors past the last cluster, NTFS's backup boot sector not counted
  uint64_t nonZeroTailSectors = 0;
  bool backupBootSectorIsBootSector = false;  // NTFS: the device's last sector is a copy of sector 0
  std::vector<bool> free;                     // one entry a cluster: marked free
  uint64_t clusterBytes = 0;
};
FreeSpace NtfsFreeSpace(const std::string& node);
FreeSpace FatFreeSpace(const std::string& node);

// The "Name: value" lines of ntfsinfo's volume summary (ntfs-3g's view: cluster size, zone, ...).
std::map<std::string, std::string> NtfsInfo(const std::string& node);

}  // namespace ztest
