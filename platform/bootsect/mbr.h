// The master boot record of a disk and the plan of what the tool writes: GRUB's core image from
// sector 1, the boot partition after the volume, or (without one) a small EFI System Partition
// from sector 128.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  // All 16 bytes of the entry zero: no partition.
  void ClearEntry(int index);
  // 0x80 in the status byte of that entry, 0x00 in the other three.
  void SetActive(int index);
  // Bytes 0-439 from the code; the rest stays as it is.
  void SetBootCode(const uint8_t* code);
  const Sector& Bytes() const { return bytes_; }

 private:
  Sector bytes_;
};

// What a type-0xEF entry after the volume holds, as the tool found it.
struct BootPartitionContent {
  enum Kind { kBlank, kOurs, kForeign } kind = kForeign;
  std::string what;  // for a foreign one: what it holds, or why the system cannot reach it
};

// What the tool knows of the volume's files before it plans.
struct VolumeFiles {
  bool bootManager = false;  // \bootmgr
  bool efiLoader = false;    // \efi\boot\bootx64.efi
  bool efiSigned = false;    // that loader carries an Authenticode signature
  bool fat = false;          // the volume is FAT, which UEFI firmware starts from directly
};

struct PlanInput {
  std::string drive = "the volume";  // "E:", as lines name it
  MasterBootRecord mbr;
  VolumeLocation volume;
  std::vector<uint8_t> core;  // the prepared core image
  // Sectors 1 .. the first partition's start - 1 (or fewer), as read from the disk.
  std::vector<uint8_t> gap;
  VolumeFiles files;
  // Answers what a type-0xEF entry after the volume holds; called only for such entries.
  std::function<BootPartitionContent(int index, const PartitionEntry& entry)> contentOf;
};

// How UEFI PCs reach the volume's \efi\boot\bootx64.efi.
enum class UefiPath {
  kNone,
  kBootPartition,  // copied to the FAT32 boot partition after the volume
  kVolume,         // the volume is FAT itself
  kGapEsp,         // GRUB's loader in the ESP in the gap, which chainloads it
};

// What to write, decided before anything is written.
struct BootPlan {
  std::string refusal;          // why nothing may be written; empty when the plan stands
  int volumeIndex = -1;         // the entry made active
  bool biosPath = false;        // GRUB's boot code and core image are written
  uint32_t coreSectors = 0;     // the core image goes to sectors 1 .. coreSectors
  UefiPath uefi = UefiPath::kNone;
  std::optional<int> bootPartitionIndex;  // the entry of the boot partition (kBootPartition)
  bool bootPartitionBlank = false;
  std::string noBootPartition;  // why a type-0xEF entry after the volume is not used
  std::optional<int> espIndex;  // the entry that takes the ESP in the gap (kGapEsp)
  bool espWasThere = false;     // that entry held our ESP already
  std::optional<int> removeEspIndex;  // our old gap ESP entry, removed since nothing needs it
  std::string noUefiReason;     // why there is no UEFI path (kNone)
  bool WritesSector0() const { return biosPath || espIndex || removeEspIndex; }
  bool WritesGap() const { return biosPath || espIndex; }
};

// Whether the table is one this tool may write at all, and describes the volume as the system
// sees it: the reason when it is not, else empty. PlanBoot asks this first; the tool asks it
// before it reads the volume's files.
std::string CheckTable(const MasterBootRecord& mbr, const VolumeLocation& volume);

// The plan for making the volume start from its disk.
BootPlan PlanBoot(const PlanInput& input);

// Other software that keeps itself in the gap before the first partition (licence managers, disk
// encryption): its name, when one of its signatures is in the gap. Sectors that hold our own core
// image, and the range of our own gap ESP when `ourEsp`, are not looked at.
std::optional<std::string> ForeignLoaderInGap(const std::vector<uint8_t>& gap, const std::vector<uint8_t>& core,
                                              bool ourEsp);

}  // namespace bootsect
