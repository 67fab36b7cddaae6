/*
 * Decides, from the partition table, the volume's files and the bytes of the gap, what may be
 * written to make the volume start; it writes nothing itself. PlanBoot runs CheckTable first, then
 * settles the UEFI and BIOS paths, then measures the gap and has ForeignLoaderInGap search it.
 * Later steps lean on what earlier ones proved, so their order matters. A refusal ends the
 * planning at once and may leave the other fields half filled, so callers must look at it first.
 */
#include "platform/bootsect/mbr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace bootsect {
namespace {

// A type without sectors, or sectors without a type, counts as no partition.
bool Used(const PartitionEntry& e) { return e.type != 0 && e.count != 0; }

std::string Kib(uint64_t sectors) { return std::to_string(sectors * kSectorSize / 1024) + " KiB"; }

// The end is one past the last sector, so 128 and 2048 give "128-2047"; an end of 0 would wrap
// around.
std::string Range(uint64_t first, uint64_t end) { return std::to_string(first) + "-" + std::to_string(end - 1); }

}  // namespace

bool IsOurEsp(const PartitionEntry& entry, uint32_t sectorBytes) {
  const EspPlace esp = EspOn(sectorBytes);
  return entry.type == kTypeEfiSystem && entry.start == esp.start && entry.count == esp.count;
}

namespace {

struct Signature {
  const char* name;
  std::string bytes;
};

// What other software leaves in the gap; each is looked for anywhere within a sector.
const std::vector<Signature>& GapSignatures() {
  // The binary signatures are given with their length because they hold zero bytes: built from the
  // bare literal, a string would stop at the first one and match more than it should.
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

std::optional<std::string> ForeignLoaderInGap(const std::vector<uint8_t>& gap, const std::vector<uint8_t>& core,
                                              bool ourEsp, uint32_t sectorBytes) {
  const EspPlace esp = EspOn(sectorBytes);
  // A part of a sector at the end of the gap is not searched, and an empty gap yields no finding.
  const size_t sectors = gap.size() / sectorBytes;
  for (size_t s = 0; s < sectors; ++s) {
    const uint64_t lba = s + 1;
    const uint8_t* sector = gap.data() + s * sectorBytes;
    if (ourEsp && lba >= esp.start && lba < esp.End()) continue;
    // A sector passes as our core when it equals the core's bytes at the same place, so an earlier
    // run's image is no obstacle. The bound keeps memcmp inside the core: with 1100 bytes and
    // 512-byte sectors, two sectors are compared and the third, partly filled one is searched like
    // any other.
    if ((s + 1) * sectorBytes <= core.size() && std::memcmp(sector, core.data() + s * sectorBytes, sectorBytes) == 0)
      continue;
    const std::string_view text(reinterpret_cast<const char*>(sector), sectorBytes);
    for (const Signature& sig : GapSignatures())
      if (text.find(sig.bytes) != std::string_view::npos) return sig.name + std::string(" (in sector ") + std::to_string(lba) + ")";
  }
  return std::nullopt;
}

std::string CheckTable(const MasterBootRecord& mbr, const VolumeLocation& where) {
  const int partitionNumber = where.partition;
  if (!mbr.HasSignature()) return "the disk carries no master boot record (no 0x55AA signature)";
  for (int i = 0; i < kEntries; ++i) {
    // The signature alone proves no table, since the boot sector of an unpartitioned FAT or NTFS
    // volume ends in it too; code bytes in place of boot flags give such a sector away.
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
  // The system counts 512-byte units; the table, the disk's sectors.
  const uint64_t units = where.sectorBytes / 512;
  const PartitionEntry volume = mbr.Entry(partitionNumber - 1);
  // When the system reports no start, the size alone has to agree.
  if (!Used(volume) || volume.count * units != where.sectors || (where.start && volume.start * units != *where.start))
    return "the partition table does not match the volume: entry " + std::to_string(partitionNumber) + " holds " +
           std::to_string(volume.count) + " sectors from sector " + std::to_string(volume.start) +
           ", the system sees " + std::to_string(where.sectors / units) + " sectors" +
           (where.start ? " from sector " + std::to_string(*where.start / units) : std::string());
  return {};
}

BootPlan PlanBoot(const PlanInput& in) {
  const MasterBootRecord& mbr = in.mbr;
  const VolumeFiles& files = in.files;
  const uint32_t sectorBytes = in.volume.sectorBytes;
  const EspPlace esp = EspOn(sectorBytes);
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
  // The largest value stands for "none yet". The volume's own entry is in use, as CheckTable made
  // sure, so the loop brings this down to the volume's start or lower.
  uint64_t firstStart = std::numeric_limits<uint64_t>::max();
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = mbr.Entry(i);
    if (!Used(e)) continue;
    // Our gap ESP is kept out of firstStart; counted as the first partition, it would shrink the
    // gap to what lies before it.
    if (IsOurEsp(e, sectorBytes) && i != plan.volumeIndex) {
      if (!ourEsp) ourEsp = i;
      continue;
    }
    // Both ranges exclude their end, so with 512-byte sectors an entry that starts at 2048 does
    // not touch the ESP's 128 to 2047.
    if (e.type == kTypeEfiSystem && e.start < esp.End() && e.End() > esp.start) {
      plan.refusal = "partition " + std::to_string(i + 1) + " is an EFI System Partition (sectors " +
                     Range(e.start, e.End()) + ") that this tool did not write; it is left as it is";
      return plan;
    }
    firstStart = std::min<uint64_t>(firstStart, e.start);
  }

  // The boot partition: a type-0xEF entry after the volume, blank or made by this tool.
  for (int i = 0; i < kEntries; ++i) {
    const PartitionEntry e = mbr.Entry(i);
    if (i == plan.volumeIndex || !Used(e) || e.type != kTypeEfiSystem || e.start < volume.End()) continue;
    // Without a callback the content is unknown, and the entry is treated as foreign rather than
    // overwritten.
    const BootPartitionContent content =
        in.contentOf ? in.contentOf(i, e) : BootPartitionContent{BootPartitionContent::kForeign, "cannot be read"};
    if (content.kind == BootPartitionContent::kForeign) {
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
  // One usable partition is enough, so the reason noted for a foreign one no longer matters.
  if (plan.bootPartitionIndex) plan.noBootPartition.clear();

  // GRUB's BIOS loader reads its core in 512-byte sectors (and few BIOSes start a disk of larger ones).
  plan.biosPath = files.bootManager && sectorBytes == kSectorSize;
  if (!files.bootManager)
    plan.noBiosReason = in.drive + " holds no \\bootmgr";
  else if (!plan.biosPath)
    plan.noBiosReason = "its disk has " + std::to_string(sectorBytes) +
                        "-byte sectors, from which GRUB's boot code for legacy BIOS PCs cannot load";
  // The first path that fits wins: the boot partition, then a FAT volume itself, then the ESP in
  // the gap. Each branch that leaves uefi at kNone sets noUefiReason, which the refusal below
  // relies on.
  if (!files.efiLoader) {
    plan.noUefiReason = in.drive + " holds no \\efi\\boot\\bootx64.efi";
  } else if (plan.bootPartitionIndex) {
    plan.uefi = UefiPath::kBootPartition;
  } else if (files.fat) {
    plan.uefi = UefiPath::kVolume;
  } else if (!files.bootManager) {
    plan.noUefiReason = "the loader in the gap finds " + in.drive + " by its \\bootmgr, which it lacks";
  } else if (firstStart < esp.End()) {
    plan.noUefiReason = "the first partition starts at sector " + std::to_string(firstStart) +
                        ", and the EFI System Partition needs sectors " + Range(esp.start, esp.End()) + " free";
  } else if (ourEsp) {
    plan.uefi = UefiPath::kGapEsp;
    plan.espIndex = ourEsp;
    plan.espWasThere = true;
  } else {
    // The search stops at the first empty entry; espIndex stays unset when there is none.
    for (int i = 0; i < kEntries && !plan.espIndex; ++i)
      if (mbr.Entry(i).Empty()) plan.espIndex = i;
    if (plan.espIndex) plan.uefi = UefiPath::kGapEsp;
    else plan.noUefiReason = "all four partition table entries are in use";
  }
  if (!plan.biosPath && plan.uefi == UefiPath::kNone) {
    plan.refusal = (files.bootManager ? plan.noBiosReason : in.drive + " holds no \\bootmgr for legacy BIOS PCs") +
                   ", and " + plan.noUefiReason;
    return plan;
  }
  // This also covers a plan with no UEFI path at all, as when the volume has lost its EFI loader.
  if (ourEsp && plan.uefi != UefiPath::kGapEsp) plan.removeEspIndex = ourEsp;

  if (plan.biosPath) {
    // Rounded up: 1025 bytes take 3 sectors. biosPath implies 512-byte sectors, so these are the
    // disk's own.
    plan.coreSectors = uint32_t((in.core.size() + kSectorSize - 1) / kSectorSize);
    // Our own ESP is no obstacle to itself, but the core must end before it while it stays.
    const uint64_t coreLimit = plan.uefi == UefiPath::kGapEsp ? std::min<uint64_t>(firstStart, esp.start) : firstStart;
    // The core fills sectors 1 to coreSectors, so the limit must be at least one more. With the
    // gap ESP it is 128, which leaves 127 sectors; an ESP about to be removed does not limit it.
    if (coreLimit < 1 + uint64_t(plan.coreSectors)) {
      // A first partition at sector 0 leaves no room, and subtracting from 0 would wrap around.
      const uint64_t room = coreLimit > 0 ? coreLimit - 1 : 0;
      plan.refusal = "the gap before the first partition holds " + std::to_string(room) + " sectors (" + Kib(room) +
                     "); the boot loader needs " + std::to_string(plan.coreSectors) + " sectors (" +
                     Kib(plan.coreSectors) + "), so the first partition must start at sector " +
                     std::to_string(plan.coreSectors + 1) + " or later";
      return plan;
    }
  }
  // A plan that just removes the old ESP entry leaves the gap alone, so foreign data there is no
  // reason to refuse.
  if (plan.WritesGap()) {
    if (const auto foreign = ForeignLoaderInGap(in.gap, in.core, ourEsp.has_value(), sectorBytes)) {
      plan.refusal = "the gap before the first partition holds " + *foreign +
                     ", which the boot loader would overwrite";
      return plan;
    }
  }
  return plan;
}

}  // namespace bootsect
