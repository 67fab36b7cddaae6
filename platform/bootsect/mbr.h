// The master boot record of a disk and the plan of what the tool writes: GRUB's core image from
// sector 1, the boot partition after the volume, or (without one) a small EFI System Partition
// in the gap before the volume. The record's bytes are the layer's (platform/drives/partition_table.h);
// its entries count the disk's sectors, of 512 or 4096 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/bootsect/volume_disk.h"
#include "platform/drives/partition_table.h"

namespace bootsect {

// GRUB's BIOS images count sectors of 512 bytes, and load only from disks of such sectors.
constexpr uint32_t kSectorSize = 512;
using Sector = win::mbr::Record;

constexpr size_t kBootCodeSize = win::mbr::kBootCodeBytes;
constexpr size_t kTableOffset = win::mbr::kTableAt;
constexpr int kEntries = win::mbr::kEntries;

constexpr uint8_t kTypeGptProtective = win::mbr::kTypeGptProtective;
constexpr uint8_t kTypeEfiSystem = win::mbr::kTypeEfiSystem;

// The EFI System Partition this tool writes: bytes 64 KiB to 1 MiB, right before a partition that
// starts at 1 MiB, as partitioning tools place the first one. In 512-byte sectors, 128 to 2047
// (the image the build makes for such disks); in 4096-byte ones, 16 to 255.
constexpr uint64_t kEspOffset = 64 * 1024;
constexpr uint64_t kEspBytes = 960 * 1024;
constexpr uint32_t kEspStart = kEspOffset / kSectorSize;
constexpr uint32_t kEspSectors = kEspBytes / kSectorSize;
constexpr uint32_t kEspEnd = kEspStart + kEspSectors;  // one past its last sector

// Where the ESP lies on a disk of this sector size, in its sectors.
struct EspPlace {
  uint32_t start = 0, count = 0;
  uint64_t End() const { return uint64_t(start) + count; }
};
constexpr EspPlace EspOn(uint32_t sectorBytes) {
  return EspPlace{uint32_t(kEspOffset / sectorBytes), uint32_t(kEspBytes / sectorBytes)};
}

using PartitionEntry = win::mbr::Entry;
// The entry this tool writes for its ESP on a disk of this sector size.
bool IsOurEsp(const PartitionEntry& entry, uint32_t sectorBytes);

class MasterBootRecord {
 public:
  explicit MasterBootRecord(const Sector& bytes) : bytes_(bytes) {}

  bool HasSignature() const { return win::mbr::HasBootSignature(bytes_); }
  PartitionEntry Entry(int index) const { return win::mbr::ReadEntry(bytes_, index); }
  // Writes the entry with CHS addresses of the usual 255-head, 63-sector geometry.
  void SetEntry(int index, const PartitionEntry& entry) { win::mbr::WriteEntry(bytes_, index, entry); }
  // All 16 bytes of the entry zero: no partition.
  void ClearEntry(int index) { win::mbr::ClearEntry(bytes_, index); }
  // 0x80 in the status byte of that entry, 0x00 in the other three.
  void SetActive(int index) { win::mbr::SetActive(bytes_, index); }
  // Bytes 0-439 from the code; the rest stays as it is.
  void SetBootCode(const uint8_t* code) {
    win::mbr::SetBootCode(bytes_, std::span<const uint8_t, kBootCodeSize>(code, kBootCodeSize));
  }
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
  // Sectors 1 .. the first partition's start - 1 (or fewer), as read from the disk; sectors of
  // volume.sectorBytes.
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
  std::string noBiosReason;     // why there is no BIOS path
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
// encryption): its name, when one of its signatures is in the gap (read from sector 1 of a disk of
// sectorBytes-byte sectors). Sectors that hold our own core image, and the range of our own gap ESP
// when `ourEsp`, are not looked at.
std::optional<std::string> ForeignLoaderInGap(const std::vector<uint8_t>& gap, const std::vector<uint8_t>& core,
                                              bool ourEsp, uint32_t sectorBytes = kSectorSize);

}  // namespace bootsect
