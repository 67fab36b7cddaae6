/*
 * Decides how a disk can be made to start Windows and edits the master boot record in memory;
 * nothing here reads or writes a device. CheckTable first establishes that the table can be
 * believed and matches the volume. PlanBoot then walks the four entries, picks the BIOS and UEFI
 * ways to start, and makes sure the core image fits the gap and overwrites no known foreign
 * loader. A plan with a non-empty refusal must not be carried out, as its other fields may be half
 * filled. Entry indexes run from 0, while partition numbers in messages run from 1.
 */
#include "platform/bootsect/mbr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace bootsect {
namespace {

// The casts come before the shifts because a byte promoted to int and shifted by 24 could run into
// the sign bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The three CHS bytes of a sector; past cylinder 1023 the address saturates, as every tool writes it.
void PutChs(uint8_t* p, uint64_t lba) {
  // Sector 2048 gives cylinder 0, head 32 and sector 33, stored as 20 21 00 in hex. Sectors count
  // from 1 and take the low six bits of the second byte; its top two bits hold bits 8 and 9 of the
  // cylinder. A saturated address comes out as FE FF FF.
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

// For messages only: an odd number of sectors loses its half KiB, so 3 sectors read as 1 KiB.
std::string Kib(uint64_t sectors) { return std::to_string(sectors * kSectorSize / 1024) + " KiB"; }

}  // namespace

// An entry is 16 bytes: status at 0, type at 4, first sector at 8 and sector count at 12. The CHS
// bytes at 1 and 5 are not read, since the sector numbers say the same without the cylinder limit.
PartitionEntry MasterBootRecord::Entry(int index) const {
  const uint8_t* p = bytes_.data() + kTableOffset + 16 * index;
  return PartitionEntry{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

void MasterBootRecord::SetEntry(int index, const PartitionEntry& entry) {
  uint8_t* p = bytes_.data() + kTableOffset + 16 * index;
  p[0] = entry.status;
  PutChs(p + 1, entry.start);
  p[4] = entry.type;
  // The second CHS address names the last sector inside the partition. With a count of 0 there is
  // no last sector, and End() - 1 would fall before the start, so the start is used.
  PutChs(p + 5, entry.count ? entry.End() - 1 : entry.start);
  PutLe32(p + 8, entry.start);
  PutLe32(p + 12, entry.count);
}

void MasterBootRecord::ClearEntry(int index) {
  std::memset(bytes_.data() + kTableOffset + 16 * index, 0, 16);
}

// Clears the flag of the other entries in the same pass, so at most one partition is left active.
void MasterBootRecord::SetActive(int index) {
  for (int i = 0; i < kEntries; ++i) bytes_[kTableOffset + 16 * i] = i == index ? 0x80 : 0x00;
}

// The code must point to at least kBootCodeSize bytes.
void MasterBootRecord::SetBootCode(const uint8_t* code) { std::memcpy(bytes_.data(), code, kBootCodeSize); }

namespace {

struct Signature {
  const char* name;
  std::string bytes;
};

// What other software leaves in the gap; each is looked for anywhere within a sector.
const std::vector<Signature>& GapSignatures() {
  // The byte patterns contain zeros, so their length of 8 is given; built from the bare literal,
  // the string would end at the first zero and match far too much.
  static const std::vector<Signature> signatures = {
      {"FlexNet licence data", std::string("\xd4\x41\xa0\xf5\x03\x00\x03\x00", 8)},
      {"FlexNet licence data", std::string("\xd8\x41\xa0\xf5\x02\x00\x02\x00", 8)},
      {"a ZISD disk-encryption header", "ZISD"},
      {"the TrueCrypt boot loader", "TrueCrypt Boot Loader"},
      {"the VeraCrypt boot loader", "VeraCrypt Boot Loader"},
      {"the SafeBoot encryption loader", "SafeBoot"},
  };
  return signatures;
}

std::string Hex2(unsigned v) {
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
}

}  // namespace

// Returns the name and sector of the first known signature, or no value. Both gap and core begin
// at sector 1 of the disk, so the same index s addresses the same sector in both.
std::optional<std::string> ForeignLoaderInGap(const std::vector<uint8_t>& gap, const std::vector<uint8_t>& core,
                                              bool ourEsp) {
  const size_t sectors = gap.size() / kSectorSize;
  for (size_t s = 0; s < sectors; ++s) {
    const uint64_t lba = s + 1;
    const uint8_t* sector = gap.data() + s * kSectorSize;
    // Files inside the tool's own EFI System Partition may contain any bytes, so its sectors are
    // not searched.
    if (ourEsp && lba >= kEspStart && lba < kEspEnd) continue;
    // A sector that already equals the core image is from an earlier run and loses nothing when
    // written again. The size test keeps memcmp within the core when the gap is longer.
    if ((s + 1) * kSectorSize <= core.size() && std::memcmp(sector, core.data() + s * kSectorSize, kSectorSize) == 0)
      continue;
    const std::string_view text(reinterpret_cast<const char*>(sector), kSectorSize);
    for (const Signature& sig : GapSignatures())
      if (text.find(sig.bytes) != std::string_view::npos) return sig.name + std::string(" (in sector ") + std::to_string(lba) + ")";
  }
  return std::nullopt;
}

// Returns an empty string when the table is fit to use. The signature is tested first because
// without it the other bytes mean nothing, and the partition number is tested before it serves as
// an index.
std::string CheckTable(const MasterBootRecord& mbr, const VolumeLocation& where) {
  const int partitionNumber = where.partition;
  if (!mbr.HasSignature()) return "the disk carries no master boot record (no 0x55AA signature)";
  for (int i = 0; i < kEntries; ++i) {
    const uint8_t status = mbr.Entry(i).status;
    if (status != 0x00 && status != 0x80)
      return "partition table entry " + std::to_string(i + 1) + " has the boot flag " + Hex2(status) +
             " (only 0x00 and 0x80 are valid): the table is damaged or is none";
  }
  for (int i = 0; i < kEntries; ++i)
    if (mbr.Entry(i).type == kTypeGptProtective)
      return "the disk is partitioned with GPT; this tool writes boot code to MBR disks only";
  if (partitionNumber < 1 || partitionNumber > kEntries)
    return "the volume is logical partition " + std::to_string(partitionNumber) +
           "; only a primary partition (1-4) can be made active";
  const PartitionEntry volume = mbr.Entry(partitionNumber - 1);
  // The start is compared only when the system reports one; the sector count has to match in
  // either case.
  if (!Used(volume) || volume.count != where.sectors || (where.start && volume.start != *where.start))
    return "the partition table does not match the volume: entry " + std::to_string(partitionNumber) + " holds " +
           std::to_string(volume.count) + " sectors from sector " + std::to_string(volume.start) +
           ", the system sees " + std::to_string(where.sectors) + " sectors" +
           (where.start ? " from sector " + std::to_string(*where.start) : std::string());
  return {};
}

BootPlan PlanBoot(const PlanInput& in) {
  const MasterBootRecord& mbr = in.mbr;
  const VolumeFiles& files = in.files;
  BootPlan plan;
  plan.refusal = CheckTable(mbr, in.volume);
  if (!plan.refusal.empty()) return plan;
  plan.volumeIndex = in.volume.partition - 1;
  const PartitionEntry volume = mbr.Entry(plan.volumeIndex);
  if (!files.bootManager && !files.efiLoader) {
    plan.refusal = in.drive + " holds no Windows boot files (neither \\bootmgr nor \\efi\\boot\\bootx64.efi)";
    return plan;
  }
  std::optional<int> ourEsp;
  // The lowest start among the used entries, leaving out the tool's own EFI System Partition,
  // which lies in the gap and may be reused or removed.
  uint64_t firstStart = std::numeric_limits<uint64_t>::max();
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = mbr.Entry(i);
    if (!Used(e)) continue;
    if (e.IsOurEsp() && i != plan.volumeIndex) {
      if (!ourEsp) ourEsp = i;
      continue;
    }
    // Both ranges exclude their end, so a partition that starts exactly at kEspEnd does not
    // overlap and is not refused.
    if (e.type == kTypeEfiSystem && e.start < kEspEnd && e.End() > kEspStart) {
      plan.refusal = "partition " + std::to_string(i + 1) + " is an EFI System Partition (sectors " +
                     std::to_string(e.start) + "-" + std::to_string(e.End() - 1) +
                     ") that this tool did not write; it is left as it is";
      return plan;
    }
    firstStart = std::min<uint64_t>(firstStart, e.start);
  }

  // The boot partition: a type-0xEF entry after the volume, blank or made by this tool.
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = mbr.Entry(i);
    if (i == plan.volumeIndex || !Used(e) || e.type != kTypeEfiSystem || e.start < volume.End()) continue;
    const BootPartitionContent content =
        in.contentOf ? in.contentOf(i, e) : BootPartitionContent{BootPartitionContent::kForeign, "cannot be read"};
    if (content.kind == BootPartitionContent::kForeign) {
      // A foreign partition does not end the search. The first reason is kept for the report and
      // dropped below if another entry turns out usable.
      if (plan.noBootPartition.empty())
        plan.noBootPartition = "partition " + std::to_string(i + 1) + " (type 0xEF) " + content.what +
                               "; it is left as it is";
      continue;
    }
    if (!plan.bootPartitionIndex) {
      plan.bootPartitionIndex = i;
      plan.bootPartitionBlank = content.kind == BootPartitionContent::kBlank;
    }
  }
  if (plan.bootPartitionIndex) plan.noBootPartition.clear();

  plan.biosPath = files.bootManager;
  // The branches run from the most to the least preferred way. Each one either sets plan.uefi or
  // gives noUefiReason, so a plan without a UEFI path can say why.
  if (!files.efiLoader) {
    plan.noUefiReason = in.drive + " holds no \\efi\\boot\\bootx64.efi";
  } else if (plan.bootPartitionIndex) {
    plan.uefi = UefiPath::kBootPartition;
  } else if (files.fat) {
    plan.uefi = UefiPath::kVolume;
  } else if (!files.bootManager) {
    plan.noUefiReason = "the loader in the gap finds " + in.drive + " by its \\bootmgr, which it lacks";
  } else if (firstStart < kEspEnd) {
    plan.noUefiReason = "the first partition starts at sector " + std::to_string(firstStart) +
                        ", and the EFI System Partition needs sectors " + std::to_string(kEspStart) + "-" +
                        std::to_string(kEspEnd - 1) + " free";
  } else if (ourEsp) {
    plan.uefi = UefiPath::kGapEsp;
    plan.espIndex = ourEsp;
    plan.espWasThere = true;
  } else {
    // The loop ends as soon as espIndex has a value; index 0 counts too, because the test asks
    // whether the optional is filled and not what it holds.
    for (int i = 0; i < kEntries && !plan.espIndex; ++i)
      if (mbr.Entry(i).Empty()) plan.espIndex = i;
    if (plan.espIndex) plan.uefi = UefiPath::kGapEsp;
    else plan.noUefiReason = "all four partition table entries are in use";
  }
  if (!plan.biosPath && plan.uefi == UefiPath::kNone) {
    plan.refusal = in.drive + " holds no \\bootmgr for legacy BIOS PCs, and " + plan.noUefiReason;
    return plan;
  }
  // An EFI System Partition from an earlier run that this plan does not use is marked for removal,
  // which also lets the core extend past kEspStart below.
  if (ourEsp && plan.uefi != UefiPath::kGapEsp) plan.removeEspIndex = ourEsp;

  if (plan.WritesGap()) {
    plan.coreSectors = uint32_t((in.core.size() + kSectorSize - 1) / kSectorSize);
    // Our own ESP is no obstacle to itself, but the core must end before it while it stays.
    const uint64_t coreLimit = plan.uefi == UefiPath::kGapEsp ? std::min<uint64_t>(firstStart, kEspStart) : firstStart;
    // The core fills sectors 1 to coreSectors, so the limit must be at least coreSectors + 1: a
    // core of 100 sectors needs sector 101 to be the first one taken.
    if (coreLimit < 1 + uint64_t(plan.coreSectors)) {
      const uint64_t room = coreLimit > 0 ? coreLimit - 1 : 0;
      plan.refusal = "the gap before the first partition holds " + std::to_string(room) + " sectors (" + Kib(room) +
                     "); the boot loader needs " + std::to_string(plan.coreSectors) + " sectors (" +
                     Kib(plan.coreSectors) + "), so the first partition must start at sector " +
                     std::to_string(plan.coreSectors + 1) + " or later";
      return plan;
    }
    if (const auto foreign = ForeignLoaderInGap(in.gap, in.core, ourEsp.has_value())) {
      plan.refusal = "the gap before the first partition holds " + *foreign +
                     ", which the boot loader would overwrite";
      return plan;
    }
  }
  return plan;
}

}  // namespace bootsect
