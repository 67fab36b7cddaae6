// The master boot record of a disk and the layout the tool gives the space before its first
// partition: GRUB's core image from sector 1, and a small EFI System Partition from sector 128.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bootsect/volume_disk.h"

namespace bootsect {

constexpr uint32_t kSectorSize = 512;
using Sector = std::array<uint8_t, kSectorSize>;

// Bytes 0-439 are boot code; the disk signature, the partition table and 0x55AA follow.
constexpr size_t kBootCodeSize = 440;
constexpr size_t kTableOffset = 446;
constexpr int kEntries = 4;

constexpr uint8_t kTypeGptProtective = 0xEE;
constexpr uint8_t kTypeEfiSystem = 0xEF;

// The EFI System Partition this tool writes: sectors 128 to 2047, right before a partition that
// starts at 1 MiB, as partitioning tools place the first one.
constexpr uint32_t kEspStart = 128;
constexpr uint32_t kEspSectors = 1920;
constexpr uint32_t kEspEnd = kEspStart + kEspSectors;  // one past its last sector

struct PartitionEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;

  bool Empty() const { return type == 0 && count == 0; }
  uint64_t End() const { return uint64_t(start) + count; }  // one past the last sector
  bool IsOurEsp() const { return type == kTypeEfiSystem && start == kEspStart && count == kEspSectors; }
};

class MasterBootRecord {
 public:
  explicit MasterBootRecord(const Sector& bytes) : bytes_(bytes) {}

  bool HasSignature() const { return bytes_[510] == 0x55 && bytes_[511] == 0xAA; }
  PartitionEntry Entry(int index) const;
  // Writes the entry with CHS addresses of the usual 255-head, 63-sector geometry.
  void SetEntry(int index, const PartitionEntry& entry);
  // 0x80 in the status byte of that entry, 0x00 in the other three.
  void SetActive(int index);
  // Bytes 0-439 from the code; the rest stays as it is.
  void SetBootCode(const uint8_t* code);
  const Sector& Bytes() const { return bytes_; }

 private:
  Sector bytes_;
};

// What to write, decided before anything is written.
struct BootPlan {
  std::string refusal;       // why nothing may be written; empty when the plan stands
  int volumeIndex = -1;      // the entry made active
  uint32_t coreSectors = 0;  // the core image goes to sectors 1 .. coreSectors
  std::optional<int> espIndex;  // the entry that takes the EFI System Partition
  bool espWasThere = false;     // that entry held our ESP already
  std::string biosOnlyReason;   // why there is no UEFI path (when espIndex is empty)
};

// The plan for making the volume boot from its disk, whose first sector is `mbr`, with a core
// image of `coreBytes`.
BootPlan PlanBoot(const MasterBootRecord& mbr, const VolumeLocation& volume, uint64_t coreBytes);

}  // namespace bootsect
