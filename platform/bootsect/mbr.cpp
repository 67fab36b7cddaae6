#include "platform/bootsect/mbr.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace bootsect {
namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The three CHS bytes of a sector; past cylinder 1023 the address saturates, as every tool writes it.
void PutChs(uint8_t* p, uint64_t lba) {
  constexpr uint64_t kHeads = 255, kSectorsPerTrack = 63;
  uint64_t cylinder = lba / (kHeads * kSectorsPerTrack);
  uint64_t head = (lba / kSectorsPerTrack) % kHeads;
  uint64_t sector = lba % kSectorsPerTrack + 1;
  if (cylinder > 1023) cylinder = 1023, head = 254, sector = 63;
  p[0] = uint8_t(head);
  p[1] = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  p[2] = uint8_t(cylinder & 0xFF);
}

bool Used(const PartitionEntry& e) { return e.type != 0 && e.count != 0; }

std::string Kib(uint64_t sectors) { return std::to_string(sectors * kSectorSize / 1024) + " KiB"; }

}  // namespace

PartitionEntry MasterBootRecord::Entry(int index) const {
  const uint8_t* p = bytes_.data() + kTableOffset + 16 * index;
  return PartitionEntry{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

void MasterBootRecord::SetEntry(int index, const PartitionEntry& entry) {
  uint8_t* p = bytes_.data() + kTableOffset + 16 * index;
  p[0] = entry.status;
  PutChs(p + 1, entry.start);
  p[4] = entry.type;
  PutChs(p + 5, entry.count ? entry.End() - 1 : entry.start);
  PutLe32(p + 8, entry.start);
  PutLe32(p + 12, entry.count);
}

void MasterBootRecord::SetActive(int index) {
  for (int i = 0; i < kEntries; ++i) bytes_[kTableOffset + 16 * i] = i == index ? 0x80 : 0x00;
}

void MasterBootRecord::SetBootCode(const uint8_t* code) { std::memcpy(bytes_.data(), code, kBootCodeSize); }

BootPlan PlanBoot(const MasterBootRecord& mbr, const VolumeLocation& where, uint64_t coreBytes) {
  const int partitionNumber = where.partition;
  BootPlan plan;
  if (!mbr.HasSignature()) {
    plan.refusal = "the disk carries no master boot record (no 0x55AA signature)";
    return plan;
  }
  for (int i = 0; i < kEntries; ++i) {
    if (mbr.Entry(i).type == kTypeGptProtective) {
      plan.refusal = "the disk is partitioned with GPT; this tool writes boot code to MBR disks only";
      return plan;
    }
  }
  if (partitionNumber < 1 || partitionNumber > kEntries) {
    plan.refusal = "the volume is logical partition " + std::to_string(partitionNumber) +
                   "; only a primary partition (1-4) can be made active";
    return plan;
  }
  plan.volumeIndex = partitionNumber - 1;
  const PartitionEntry volume = mbr.Entry(plan.volumeIndex);
  if (!Used(volume) || volume.count != where.sectors || (where.start && volume.start != *where.start)) {
    plan.refusal = "the partition table does not match the volume: entry " + std::to_string(partitionNumber) +
                   " holds " + std::to_string(volume.count) + " sectors from sector " + std::to_string(volume.start) +
                   ", the system sees " + std::to_string(where.sectors) + " sectors" +
                   (where.start ? " from sector " + std::to_string(*where.start) : std::string());
    return plan;
  }
  std::optional<int> ourEsp;
  uint64_t firstStart = std::numeric_limits<uint64_t>::max();
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = mbr.Entry(i);
    if (!Used(e)) continue;
    if (e.IsOurEsp() && i != plan.volumeIndex) {
      if (!ourEsp) ourEsp = i;
      continue;
    }
    if (e.type == kTypeEfiSystem && e.start < kEspEnd && e.End() > kEspStart) {
      plan.refusal = "partition " + std::to_string(i + 1) + " is an EFI System Partition (sectors " +
                     std::to_string(e.start) + "-" + std::to_string(e.End() - 1) +
                     ") that this tool did not write; it is left as it is";
      return plan;
    }
    firstStart = std::min<uint64_t>(firstStart, e.start);
  }
  plan.coreSectors = uint32_t((coreBytes + kSectorSize - 1) / kSectorSize);
  // Our own ESP is no obstacle to itself, but the core must end before it.
  const uint64_t coreLimit = ourEsp ? std::min<uint64_t>(firstStart, kEspStart) : firstStart;
  if (coreLimit < 1 + uint64_t(plan.coreSectors)) {
    const uint64_t room = coreLimit > 0 ? coreLimit - 1 : 0;
    plan.refusal = "the gap before the first partition holds " + std::to_string(room) + " sectors (" + Kib(room) +
                   "); the boot loader needs " + std::to_string(plan.coreSectors) + " sectors (" +
                   Kib(plan.coreSectors) + "), so the first partition must start at sector " +
                   std::to_string(plan.coreSectors + 1) + " or later";
    return plan;
  }
  if (firstStart < kEspEnd) {
    plan.biosOnlyReason = "the first partition starts at sector " + std::to_string(firstStart) +
                          ", and the EFI System Partition needs sectors " + std::to_string(kEspStart) + "-" +
                          std::to_string(kEspEnd - 1) + " free";
    return plan;
  }
  if (1 + uint64_t(plan.coreSectors) > kEspStart) {
    plan.biosOnlyReason = "the boot loader core reaches past sector " + std::to_string(kEspStart - 1);
    return plan;
  }
  if (ourEsp) {
    plan.espIndex = ourEsp;
    plan.espWasThere = true;
    return plan;
  }
  for (int i = 0; i < kEntries; ++i) {
    if (mbr.Entry(i).Empty()) {
      plan.espIndex = i;
      return plan;
    }
  }
  plan.biosOnlyReason = "all four partition table entries are in use";
  return plan;
}

}  // namespace bootsect
