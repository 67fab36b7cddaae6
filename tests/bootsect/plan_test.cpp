// The layout decisions and the image preparation, on MBRs and images built in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/mbr.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace {

using namespace bootsect;
using ztest::MiB;

// 8 << 21 is 16,777,216 units of 512 bytes, which is 8 GiB. The helpers for 4096-byte sectors
// divide it by 8 and get 2,097,152 sectors for the same disk.
constexpr uint64_t kDiskSectors = 8ull << 21;  // 8 GiB

// Builds a sector the way it would come off a disk: patterned boot code, four fixed bytes at 440
// where Windows keeps its disk signature, then the table. The indexes in `entries` count from 0,
// while partition numbers in VolumeLocation count from 1. Entries that are not listed stay all
// zero, which is what a free slot looks like.
MasterBootRecord Mbr(const std::vector<std::pair<int, PartitionEntry>>& entries, bool signature = true) {
  Sector bytes{};
  for (size_t i = 0; i < kBootCodeSize; ++i) bytes[i] = uint8_t(i * 7);
  bytes[440] = 0x5D, bytes[441] = 0x0E, bytes[442] = 0x0B, bytes[443] = 0x5A;
  // Passing false leaves out the 55 AA mark that makes a sector a master boot record; the
  // NoSignature case depends on that.
  if (signature) bytes[510] = 0x55, bytes[511] = 0xAA;
  MasterBootRecord mbr(bytes);
  for (const auto& [index, entry] : entries) mbr.SetEntry(index, entry);
  return mbr;
}

PartitionEntry Ntfs(uint32_t start, uint32_t count) { return PartitionEntry{0, 0x07, start, count}; }
// On a disk of 512-byte sectors this covers sectors 128-2047, so it ends right before a first
// partition at 1 MiB.
PartitionEntry OurEsp() { return PartitionEntry{0, kTypeEfiSystem, kEspStart, kEspSectors}; }

// `partition` counts from 1. Without `start` the system's view holds a size but no position, so
// cases that leave it out can disagree with the table on size alone; TableDisagreesOnStart passes
// one to test the position.
VolumeLocation Volume(int partition, uint64_t sectors, std::optional<uint64_t> start = std::nullopt) {
  return VolumeLocation{"/dev/sdz", partition, sectors, start, kDiskSectors, "/sys/block/sdz"};
}

// A volume on a disk of 4096-byte sectors: the table counts those, sysfs 512-byte units.
VolumeLocation Volume4k(int partition, uint64_t sectors, std::optional<uint64_t> start = std::nullopt) {
  // One 4096-byte sector is eight 512-byte units, so a volume from sector 256 is reported as
  // starting at unit 2048. An absent start must stay absent and not turn into 0.
  VolumeLocation where = Volume(partition, sectors * 8, start ? std::optional<uint64_t>(*start * 8) : std::nullopt);
  where.sectorBytes = 4096;
  return where;
}

using Kind = BootPartitionContent::Kind;
// The last flag says the volume is FAT. It decides whether the firmware can start from the volume
// itself, whatever type byte the partition entry carries.
constexpr VolumeFiles kWindows{true, true, true, false};  // \bootmgr and a signed loader, on NTFS
constexpr VolumeFiles kWindowsOnFat{true, true, true, true};
constexpr VolumeFiles kBiosOnly{true, false, false, false};
constexpr VolumeFiles kUefiOnly{false, true, true, false};
constexpr VolumeFiles kNoBootFiles{false, false, false, false};

// A core image of 102 sectors, the last one partly filled, and bytes no other software writes.
std::vector<uint8_t> Core() {
  // 52,224 bytes. Written from sector 1 the core takes sectors 1-102, so 103 is the lowest start
  // of a first partition that leaves room for it; CoreJustFits and CoreOneSectorShort stand on
  // either side of that limit.
  std::vector<uint8_t> core(102 * 512);
  for (size_t i = 0; i < core.size(); ++i) core[i] = uint8_t(i * 31 + 7);
  // Our own core may hold any bytes, even what another program's signature looks like.
  const std::string look = "SafeBoot";
  // Offset 5127 falls in the eleventh sector of the core, which is sector 11 of the disk. A scan
  // of the gap that did not leave out our own core would report it, and
  // OwnCoreInTheGapIsNotForeign would fail.
  std::copy(look.begin(), look.end(), core.begin() + 10 * 512 + 7);
  return core;
}

// Returns the bytes between the MBR and 1 MiB. Index 0 is sector 1, not sector 0, so the result
// holds 2047 sectors of 512 bytes or 255 of 4096. Each mark is a sector number on the disk and the
// text to place there.
std::vector<uint8_t> Gap(std::vector<std::pair<uint64_t, std::string>> marks, bool withCore = false,
                         uint32_t sector = 512) {
  std::vector<uint8_t> gap((1 * MiB / sector - 1) * sector, 0);
  if (withCore) {
    const auto core = Core();
    std::copy(core.begin(), core.end(), gap.begin());
  }
  // The marks go in after the core so that they can overwrite it: a mark in sector 3 lands at byte
  // 2 * 512 + 100 = 1124, inside the core's range. In the opposite order the core would wipe it
  // out, and ForeignLoaderWhereTheCoreGoes would see nothing foreign.
  for (const auto& [lba, text] : marks) std::copy(text.begin(), text.end(), gap.begin() + (lba - 1) * sector + 100);
  return gap;
}

// One disk as PlanBoot is shown it, followed by the plan expected for it. The defaults describe
// Windows files on NTFS, an empty gap, a BIOS path and no UEFI path, so a case states just what
// differs. Partition indexes among the expected values count from 0.
struct PlanCase {
  std::string name;
  MasterBootRecord mbr;
  VolumeLocation volume;
  VolumeFiles files = kWindows;
  // Keyed by table index from 0. An entry that PlanBoot asks about and that is not listed here is
  // answered as foreign, so a case has to name a partition before it can be taken.
  std::map<int, BootPartitionContent> contents = {};  // what each 0xEF entry after the volume holds
  std::vector<uint8_t> gap = {};
  // Expected:
  std::string refusal = {};  // a part of the refusal; empty when the plan must stand
  UefiPath uefi = UefiPath::kNone;
  bool bios = true;
  std::optional<int> bootPartition = {};
  std::optional<int> espIndex = {};
  bool espWasThere = false;
  std::optional<int> removeEsp = {};
  std::string reason = {};  // a part of the reason there is no UEFI path or no boot partition
  std::string biosReason = {};  // a part of the reason there is no BIOS path
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public ::testing::TestWithParam<PlanCase> {};

// Runs PlanBoot on one case. The callback stands in for reading a partition: it answers from
// `contents` and notes each index it was asked about, so the test can check the questions as well
// as the plan.
TEST_P(Plan, DecidesWhatToWrite) {
  const PlanCase& c = GetParam();
  std::vector<int> asked;
  PlanInput input{"E:", c.mbr, c.volume, Core(), c.gap, c.files, [&](int index, const PartitionEntry& entry) {
                    EXPECT_EQ(entry.type, kTypeEfiSystem);
                    asked.push_back(index);
                    const auto it = c.contents.find(index);
                    return it == c.contents.end() ? BootPartitionContent{Kind::kForeign, "holds FAT16 labelled OTHER"}
                                                  : it->second;
                  }};
  const BootPlan plan = PlanBoot(input);
  // For a refusal just its wording is compared and the other fields of the plan are not looked at.
  // A plan that wrongly stands has an empty refusal, in which the expected text cannot be found,
  // so that fails here too.
  if (!c.refusal.empty()) {
    EXPECT_NE(plan.refusal.find(c.refusal), std::string::npos) << plan.refusal;
    return;
  }
  // Stops at an unexpected refusal, since the comparisons below mean something only for a plan
  // that stands.
  ASSERT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.volumeIndex, c.volume.partition - 1);
  EXPECT_EQ(plan.biosPath, c.bios);
  // The core is counted only when there is a BIOS path to load it; a plan for UEFI alone must
  // report 0 sectors.
  EXPECT_EQ(plan.coreSectors, c.bios ? 102u : 0u);
  EXPECT_EQ(plan.uefi, c.uefi);
  EXPECT_EQ(plan.bootPartitionIndex, c.bootPartition);
  EXPECT_EQ(plan.espIndex, c.espIndex);
  EXPECT_EQ(plan.espWasThere, c.espWasThere);
  EXPECT_EQ(plan.removeEspIndex, c.removeEsp);
  // Joins both reasons, so a case need not say which field carries its text. When no reason is
  // expected the result must be exactly "|", which shows that both fields are empty.
  const std::string said = plan.noUefiReason + "|" + plan.noBootPartition;
  if (c.reason.empty()) EXPECT_EQ(said, "|");
  else EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  EXPECT_EQ(plan.noBiosReason.empty(), c.bios) << plan.noBiosReason;
  // An empty `biosReason` is found at position 0 of whatever text there is, so cases without one
  // pass here and rely on the line above to require that some reason is given.
  EXPECT_NE(plan.noBiosReason.find(c.biosReason), std::string::npos) << plan.noBiosReason;
  // Only entries after the volume are asked about.
  for (int index : asked) EXPECT_GE(c.mbr.Entry(index).start, c.mbr.Entry(c.volume.partition - 1).End());
}

// The space from 1 MiB to the end of the disk: 16,777,216 - 2048 = 16,775,168 sectors. The cast
// matches the 32-bit sector counts of an MBR entry.
const uint32_t kRest = uint32_t(kDiskSectors - 2048);
// The layout Create makes: the volume from 1 MiB, the boot partition (64 MiB) at the end.
const uint32_t kBoot = 64 * 2048;
// 16,775,168 - 131,072 = 16,644,096 sectors. The boot partition thus starts at 2048 + 16,644,096 =
// 16,646,144 and ends exactly with the disk.
const uint32_t kVolume = kRest - kBoot;
// Entry 0 is the volume and entry 1 the boot partition. `more` is applied after them, so an index
// of 0 or 1 in it would replace one of the two.
MasterBootRecord Laid(std::vector<std::pair<int, PartitionEntry>> more = {}) {
  std::vector<std::pair<int, PartitionEntry>> entries = {
      {0, Ntfs(2048, kVolume)}, {1, PartitionEntry{0, kTypeEfiSystem, 2048 + kVolume, kBoot}}};
  for (auto& e : more) entries.push_back(e);
  return Mbr(entries);
}
// The same on a disk of 4096-byte sectors: the volume from 1 MiB (sector 256), 260 MiB of boot
// partition at the end.
constexpr uint32_t kRest4k = uint32_t(kDiskSectors / 8 - 256);
// 66,560 sectors. FAT32 needs at least 65,525 clusters and a cluster is no smaller than a sector,
// so with 4096-byte sectors the 64 MiB of the other layout, 16,384 sectors, would be too small.
constexpr uint32_t kBoot4k = 260 * 256;
constexpr uint32_t kVolume4k = kRest4k - kBoot4k;
MasterBootRecord Laid4k() { return Mbr({{0, Ntfs(256, kVolume4k)}, {1, PartitionEntry{0, kTypeEfiSystem, 256 + kVolume4k, kBoot4k}}}); }
// The same bytes of the disk as OurEsp: 16 * 4096 = 128 * 512 = 65,536, and 240 * 4096 = 1920 *
// 512 = 983,040. Its last sector is 255, right before a first partition at sector 256.
PartitionEntry OurEsp4k() { return PartitionEntry{0, kTypeEfiSystem, 16, 240}; }
// Expected both as the reason for a missing BIOS path and as the beginning of a refusal, so a
// change to the tool's wording has to be made here as well.
const char* const kNoBios4k = "its disk has 4096-byte sectors, from which GRUB's boot code for legacy BIOS PCs cannot load";

const BootPartitionContent kBlank{Kind::kBlank, "blank"};
const BootPartitionContent kOurs{Kind::kOurs, "FAT32 labelled ZORVANEBOOT"};

// A case whose UEFI path is the ESP in the gap, sharing its name with the function that builds the
// gap's bytes; the arguments tell them apart. `reason` stays empty, so the plan must also give no
// excuse about UEFI or a boot partition.
PlanCase Gap(std::string name, MasterBootRecord mbr, VolumeLocation volume, int espIndex, bool espWasThere = false) {
  PlanCase c{std::move(name), mbr, std::move(volume)};
  c.uefi = UefiPath::kGapEsp;
  c.espIndex = espIndex;
  c.espWasThere = espWasThere;
  return c;
}
// A case that still stands, but without UEFI: `uefi` keeps its default kNone, and the plan has to
// say why.
PlanCase BiosOnly(std::string name, MasterBootRecord mbr, VolumeLocation volume, std::string reason) {
  PlanCase c{std::move(name), mbr, std::move(volume)};
  c.reason = std::move(reason);
  return c;
}
PlanCase Refused(std::string name, MasterBootRecord mbr, VolumeLocation volume, std::string refusal) {
  PlanCase c{std::move(name), mbr, std::move(volume)};
  c.refusal = std::move(refusal);
  return c;
}
// Takes the case by value, changes the copy and returns it, so a case can be adjusted inside the
// argument list of Values. The change runs last and therefore overrides what Gap, BiosOnly or
// Refused filled in.
PlanCase With(PlanCase c, std::function<void(PlanCase&)> change) {
  change(c);
  return c;
}

// The function at the end makes each case's name part of the test's name, so names must be unique
// and made of letters, digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Plan,
    ::testing::Values(
        // The layout Create makes, and what Repair finds on it later.
        With(PlanCase{"BlankBootPartition", Laid(), Volume(1, kVolume, 2048)},
             [](PlanCase& c) {
               c.contents = {{1, kBlank}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 1;
             }),
        With(PlanCase{"RepairFindsItsBootPartition", Laid(), Volume(1, kVolume)},
             [](PlanCase& c) {
               c.contents = {{1, kOurs}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 1;
             }),
        With(PlanCase{"OldGapEspIsRemovedBesideABootPartition", Laid({{2, OurEsp()}}), Volume(1, kVolume)},
             [](PlanCase& c) {
               c.contents = {{1, kOurs}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 1;
               // The old ESP at sectors 128-2047 lies before the volume, so the callback is not
               // asked about it. It is recognised by its place in the table and given up because
               // the boot partition now does its work.
               c.removeEsp = 2;
             }),
        With(PlanCase{"BootPartitionWithoutBootmgrIsUefiOnly", Laid(), Volume(1, kVolume)},
             [](PlanCase& c) {
               // The same files are refused on NTFS without a boot partition, because the loader
               // in the gap finds the volume by its \bootmgr. With a boot partition the plan
               // stands and just the BIOS path is lost.
               c.files = kUefiOnly;
               c.contents = {{1, kBlank}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 1;
               c.bios = false;
             }),
        With(PlanCase{"NoLoaderNoUefiClaim", Laid(), Volume(1, kVolume)},
             [](PlanCase& c) {
               c.files = kBiosOnly;
               c.contents = {{1, kBlank}};
               // The partition is still reported as the boot partition although `uefi` stays
               // kNone: having a place for a loader is not the same as having one to start.
               c.bootPartition = 1;
               c.reason = "E: holds no \\efi\\boot\\bootx64.efi";
             }),
        With(PlanCase{"ForeignEfiPartitionAfterTheVolumeFallsBackToTheGap", Laid(), Volume(1, kVolume)},
             [](PlanCase& c) {
               c.contents = {{1, BootPartitionContent{Kind::kForeign, "holds FAT32 labelled SYSTEM"}}};
               c.uefi = UefiPath::kGapEsp;
               // Table entry 1 is taken by the foreign partition, so the ESP goes to index 2, the
               // next free one. The reason below calls the foreign one partition 2 because
               // messages count from 1.
               c.espIndex = 2;
               c.reason = "partition 2 (type 0xEF) holds FAT32 labelled SYSTEM; it is left as it is";
             }),
        With(PlanCase{"ASecondCandidateIsTakenAfterAForeignOne",
                      Mbr({{0, Ntfs(2048, kVolume - 4096)},
                           {1, PartitionEntry{0, kTypeEfiSystem, 2048 + kVolume, kBoot}},
                           {2, PartitionEntry{0, kTypeEfiSystem, 2048 + kVolume - 4096, 4096}}}),
                      Volume(1, kVolume - 4096)},
             [](PlanCase& c) {
               // Table order and disk order differ here: entry 2 begins right where the volume
               // ends, and entry 1 follows it. The search must go on past the foreign entry, and
               // once a blank one is found no reason is to be reported.
               c.contents = {{1, BootPartitionContent{Kind::kForeign, "holds ext4"}}, {2, kBlank}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 2;
             }),
        With(PlanCase{"FatVolumeStartsByItself", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest)},
             [](PlanCase& c) {
               // The table entry still has type 0x07, so the FAT flag in the files must lead to
               // this path, not the partition type.
               c.files = kWindowsOnFat;
               c.uefi = UefiPath::kVolume;
             }),
        With(PlanCase{"FatVolumeLosesTheOldGapEsp", Mbr({{0, Ntfs(2048, kRest)}, {1, OurEsp()}}), Volume(1, kRest)},
             [](PlanCase& c) {
               c.files = kWindowsOnFat;
               c.uefi = UefiPath::kVolume;
               c.removeEsp = 1;
             }),
        With(PlanCase{"UefiOnlyOnFat", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest)},
             [](PlanCase& c) {
               c.files = kUefiOnly;
               c.files.fat = true;
               c.uefi = UefiPath::kVolume;
               c.bios = false;
             }),
        // No boot partition on NTFS: today's ESP in the gap.
        Gap("NtfsFrom1MiB", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest, 2048), 1),
        Gap("RepairFindsItsOwnEsp", Mbr({{0, Ntfs(2048, kRest)}, {1, OurEsp()}}), Volume(1, kRest), 1, true),
        Gap("OwnEspInTheLastEntryIsNotAddedTwice", Mbr({{0, Ntfs(2048, kRest)}, {3, OurEsp()}}), Volume(1, kRest), 3,
            true),
        Gap("VolumeInTheSecondEntry", Mbr({{0, PartitionEntry{0, 0x0C, 2048, 4096}}, {1, Ntfs(6144, 100000)}}),
            Volume(2, 100000), 2),
        Gap("TypeZeroEntryWithSectorsIsNoFreeSlot", Mbr({{0, Ntfs(2048, kRest)}, {1, PartitionEntry{0, 0, 5, 9}}}),
            Volume(1, kRest), 2),
        With(Gap("OwnCoreInTheGapIsNotForeign", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest), 1),
             [](PlanCase& c) { c.gap = Gap({}, true); }),
        With(Gap("SignatureInsideOurOwnEspIsNotLookedAt", Mbr({{0, Ntfs(2048, kRest)}, {1, OurEsp()}}),
                 Volume(1, kRest), 1, true),
             [](PlanCase& c) { c.gap = Gap({{500, "ZISD"}}, true); }),
        BiosOnly("FirstPartitionAt256", Mbr({{0, Ntfs(256, kRest)}}), Volume(1, kRest),
                 "the first partition starts at sector 256"),
        BiosOnly("FirstPartitionAt2047", Mbr({{0, Ntfs(2047, kRest)}}), Volume(1, kRest), "sectors 128-2047 free"),
        BiosOnly("CoreJustFits", Mbr({{0, Ntfs(103, kRest)}}), Volume(1, kRest), "starts at sector 103"),
        BiosOnly("AllEntriesInUse",
                 Mbr({{0, Ntfs(2048, 1000)}, {1, Ntfs(3048, 1000)}, {2, Ntfs(4048, 1000)}, {3, Ntfs(5048, 1000)}}),
                 Volume(1, 1000), "all four partition table entries are in use"),
        With(BiosOnly("NoLoaderOnNtfs", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest), "holds no \\efi"),
             [](PlanCase& c) { c.files = kBiosOnly; }),
        // Refusals.
        With(Refused("NoWindowsBootFiles", Laid(), Volume(1, kVolume),
                     "E: holds no Windows boot files (neither \\bootmgr nor \\efi\\boot\\bootx64.efi)"),
             [](PlanCase& c) {
               // A usable boot partition does not help when there is nothing on the volume to
               // start, so this must be refused all the same.
               c.files = kNoBootFiles;
               c.contents = {{1, kBlank}};
             }),
        With(Refused("LoaderOnlyOnNtfsWithoutBootPartition", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest),
                     "E: holds no \\bootmgr for legacy BIOS PCs, and the loader in the gap finds E: by its \\bootmgr"),
             [](PlanCase& c) { c.files = kUefiOnly; }),
        With(Refused("ForeignLoaderInTheGap", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest),
                     "the gap before the first partition holds the VeraCrypt boot loader (in sector 40)"),
             [](PlanCase& c) { c.gap = Gap({{40, "VeraCrypt Boot Loader"}}); }),
        With(Refused("FlexNetBesideOurCore", Laid(), Volume(1, kVolume), "FlexNet licence data (in sector 1500)"),
             [](PlanCase& c) {
               c.contents = {{1, kOurs}};
               // The length 8 is needed because the bytes contain a zero; without it the string
               // would end after five of them. Sector 1500 lies in the range of an ESP in the gap,
               // but this table has no such entry, so the mark counts as foreign. Compare
               // SignatureInsideOurOwnEspIsNotLookedAt.
               c.gap = Gap({{1500, std::string("\xd8\x41\xa0\xf5\x02\x00\x02\x00", 8)}}, true);
             }),
        With(Refused("ForeignLoaderWhereTheCoreGoes", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest),
                     "holds a ZISD disk-encryption header (in sector 3)"),
             [](PlanCase& c) { c.gap = Gap({{3, "ZISD"}}, true); }),
        With(Refused("BadBootFlag", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest),
                     "partition table entry 1 has the boot flag 0x81 (only 0x00 and 0x80 are valid)"),
             [](PlanCase& c) {
               // The flag is written into the raw sector, at the first byte of the table at 446,
               // and the record is then rebuilt from those bytes.
               Sector bytes = c.mbr.Bytes();
               bytes[446] = 0x81;
               c.mbr = MasterBootRecord(bytes);
             }),
        With(Refused("BadBootFlagInAnEmptyEntry", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest),
                     "partition table entry 4 has the boot flag 0x01"),
             [](PlanCase& c) {
               Sector bytes = c.mbr.Bytes();
               // Entries are 16 bytes long, so 446 + 48 = 494 is the first byte of the fourth. The
               // rest of that entry is zero, which shows that flags are checked in unused entries
               // too.
               bytes[446 + 48] = 0x01;
               c.mbr = MasterBootRecord(bytes);
             }),
        Refused("CoreOneSectorShort", Mbr({{0, Ntfs(102, kRest)}}), Volume(1, kRest),
                "holds 101 sectors (50 KiB); the boot loader needs 102 sectors (51 KiB)"),
        Refused("ClassicSector63", Mbr({{0, Ntfs(63, kRest)}}), Volume(1, kRest), "must start at sector 103 or later"),
        Refused("SmallPartitionInFrontOfTheVolume", Mbr({{0, Ntfs(2048, kRest)}, {1, Ntfs(40, 8)}}), Volume(1, kRest),
                "holds 39 sectors"),
        Refused("NoSignature", Mbr({{0, Ntfs(2048, kRest)}}, false), Volume(1, kRest), "no master boot record"),
        Refused("Gpt", Mbr({{0, PartitionEntry{0, kTypeGptProtective, 1, uint32_t(kDiskSectors - 1)}}}),
                Volume(1, kRest), "GPT"),
        Refused("LogicalPartition", Mbr({{0, PartitionEntry{0, 0x0F, 2048, kRest}}}), Volume(5, 4096),
                "logical partition 5"),
        Refused("TableDisagreesOnSize", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest - 1),
                "does not match the volume"),
        Refused("TableDisagreesOnStart", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest, 4096),
                "the system sees " + std::to_string(kRest) + " sectors from sector 4096"),
        Refused("EmptyEntryForTheVolume", Mbr({{1, Ntfs(2048, kRest)}}), Volume(1, kRest), "does not match"),
        Refused("ForeignEspInTheGap",
                Mbr({{0, Ntfs(2048, kRest)}, {1, PartitionEntry{0, kTypeEfiSystem, 128, 1000}}}), Volume(1, kRest),
                "EFI System Partition (sectors 128-1127) that this tool did not write"),
        // Disks of 4096-byte sectors: UEFI only, since GRUB's BIOS loader reads 512-byte sectors.
        With(PlanCase{"FourKBlankBootPartition", Laid4k(), Volume4k(1, kVolume4k, 256)},
             [](PlanCase& c) {
               c.contents = {{1, kBlank}};
               c.uefi = UefiPath::kBootPartition;
               c.bootPartition = 1;
               c.bios = false;
               c.biosReason = kNoBios4k;
             }),
        With(Gap("FourKNtfsGetsTheGapEspInItsSectors", Mbr({{0, Ntfs(256, kRest4k)}}), Volume4k(1, kRest4k, 256), 1),
             [](PlanCase& c) {
               c.bios = false;
               c.biosReason = kNoBios4k;
             }),
        With(Gap("FourKRepairFindsItsOwnEsp", Mbr({{0, Ntfs(256, kRest4k)}, {2, OurEsp4k()}}), Volume4k(1, kRest4k), 2,
                 true),
             [](PlanCase& c) {
               c.bios = false;
               c.biosReason = kNoBios4k;
               c.gap = Gap({{20, "ZISD"}}, false, 4096);  // inside our own ESP: not looked at
             }),
        With(PlanCase{"FourKFatVolumeStartsByItself", Mbr({{0, Ntfs(256, kRest4k)}}), Volume4k(1, kRest4k)},
             [](PlanCase& c) {
               c.files = kWindowsOnFat;
               c.uefi = UefiPath::kVolume;
               c.bios = false;
               c.biosReason = kNoBios4k;
             }),
        With(Refused("FourKForeignLoaderNamesItsSector", Mbr({{0, Ntfs(256, kRest4k)}}), Volume4k(1, kRest4k),
                     "the gap before the first partition holds a ZISD disk-encryption header (in sector 5)"),
             [](PlanCase& c) { c.gap = Gap({{5, "ZISD"}}, false, 4096); }),
        Refused("FourKFirstPartitionTooEarlyAndNoBios", Mbr({{0, Ntfs(200, kRest4k)}}), Volume4k(1, kRest4k),
                std::string(kNoBios4k) + ", and the first partition starts at sector 200, and the EFI System "
                                         "Partition needs sectors 16-255 free"),
        Refused("FourKEspOfA512ByteDiskIsForeign",
                Mbr({{0, Ntfs(256, kRest4k)}, {1, PartitionEntry{0, kTypeEfiSystem, 128, 1920}}}), Volume4k(1, kRest4k),
                "EFI System Partition (sectors 128-2047) that this tool did not write"),
        // The table counts 4096-byte sectors, the system 512-byte units: equal numbers disagree.
        With(Refused("FourKTableCountsItsOwnSectors", Mbr({{0, Ntfs(256, kRest4k)}}), Volume(1, kRest4k, 256),
                     "entry 1 holds " + std::to_string(kRest4k) + " sectors from sector 256, the system sees " +
                         std::to_string(kRest4k / 8) + " sectors from sector 32"),
             [](PlanCase& c) { c.volume.sectorBytes = 4096; })),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// ---- the images the build put beside the tool ----

const std::string kBootFolder = std::string(ZORVANE_PROGRAM_DIR) + "/boot/";

using ztest::ReadWholeBytes;

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads `n` bytes as a little-endian number, starting from the highest: 20 08 gives 0x08 << 8 |
// 0x20 = 0x820. `n` may be at most 8, and at + n must lie within the vector.
uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Compares what LoadBootImages returns with the files it read: the fields that tie an image to its
// place on the disk must be set, and the code around them must be unchanged.
TEST(BootImages, BuiltImagesArePreparedForTheirPlaces) {
  const BootImages images = LoadBootImages(kBootFolder);
  const auto rawBoot = ReadWholeBytes(kBootFolder + "boot.img");
  const auto rawCore = ReadWholeBytes(kBootFolder + "core.img");
  ASSERT_EQ(images.bootSector.size(), 512u);
  EXPECT_EQ(Le(images.bootSector, 0x5C, 8), 1u);  // the core from sector 1
  EXPECT_EQ(images.bootSector[0x64], 0xFF);       // the drive the BIOS booted
  // 0x90 is the x86 no-op, so the two bytes at 0x66 have no effect when the boot sector runs.
  EXPECT_EQ(images.bootSector[0x66], 0x90);
  EXPECT_EQ(images.bootSector[0x67], 0x90);
  // Starts behind the patched fields and ends before the disk's own data and the partition table.
  for (size_t i = 0x68; i < kBootCodeSize; ++i) EXPECT_EQ(images.bootSector[i], rawBoot[i]) << i;

  ASSERT_EQ(images.core.size() % 512, 0u);
  ASSERT_GE(images.core.size(), rawCore.size());
  // Padding may fill up the last sector but not add another: a file of 52,000 bytes becomes 102
  // sectors, 52,224 bytes, with 224 bytes of padding.
  EXPECT_LT(images.core.size() - rawCore.size(), 512u);
  const size_t sectors = images.core.size() / 512;
  EXPECT_LE(1 + sectors, kEspStart) << "the core must end before the EFI System Partition";
  // The last 12 bytes of the core's first sector are GRUB's block list: where the rest starts, how
  // many sectors it has and the segment to load it to. For a core of 102 sectors that is 101
  // sectors from sector 2. Segment 0x820 is address 0x8200, right behind the first sector at
  // 0x8000.
  EXPECT_EQ(Le(images.core, 500, 8), 2u);
  EXPECT_EQ(Le(images.core, 508, 2), sectors - 1);
  EXPECT_EQ(Le(images.core, 510, 2), 0x820u);
  // Leaves out the first sector, whose block list was changed, and stops at the file's size,
  // before the padding.
  EXPECT_TRUE(std::equal(images.core.begin() + 512, images.core.begin() + rawCore.size(), rawCore.begin() + 512));

  ASSERT_EQ(images.esp.size(), size_t(kEspSectors) * 512);
  EXPECT_EQ(Le(images.esp, 0x1C, 4), kEspStart);  // hidden sectors: where it lies on the disk
  EXPECT_EQ(std::string(images.esp.begin() + 0x36, images.esp.begin() + 0x3E), "FAT12   ");
  ztest::TempDir temp("zorvane-bootsect");
  const std::string loader = temp.Path() + "/BOOTX64.EFI";
  ASSERT_EQ(ztest::Run("mcopy -i '" + kBootFolder + "esp.img' ::/EFI/BOOT/BOOTX64.EFI '" + loader + "'"), 0);
  const auto efi = ReadWholeBytes(loader);
  // Must be an assertion that ends the test, because the next lines index into the vector.
  ASSERT_GT(efi.size(), 64u * 1024);
  EXPECT_EQ(efi[0], 'M');
  EXPECT_EQ(efi[1], 'Z');

  // The same ESP for disks of 4096-byte sectors: 240 of them from sector 16, the same loader.
  ASSERT_EQ(images.esp4k.size(), images.esp.size());
  EXPECT_EQ(Le(images.esp4k, 0x0B, 2), 4096u);
  EXPECT_EQ(Le(images.esp4k, 0x1C, 4), 16u);
  EXPECT_EQ(std::string(images.esp4k.begin() + 0x36, images.esp4k.begin() + 0x3E), "FAT12   ");
  ASSERT_EQ(ztest::Run("mcopy -i '" + kBootFolder + "esp4k.img' ::/EFI/BOOT/BOOTX64.EFI '" + loader + "4k'"), 0);
  EXPECT_TRUE(ReadWholeBytes(loader + "4k") == efi);
  EXPECT_EQ(ztest::Run("fsck.fat -n '" + kBootFolder + "esp4k.img'"), 0);
  // Compares addresses: EspFor has to hand out the stored image itself, not a copy of it or the
  // one for the other sector size.
  EXPECT_TRUE(&images.EspFor(4096) == &images.esp4k && &images.EspFor(512) == &images.esp);
}

// Loads folders with one image spoiled in each. The error has to name that image, so that a user
// knows which file to replace.
TEST(BootImages, DamagedOrMissingImageIsNamed) {
  struct Damage {
    std::string file;
    size_t size;  // cut to this many bytes
    std::string said;
  };
  const std::vector<Damage> damages = {
      {"boot.img", 0, "boot.img"},
      {"boot.img", 511, "boot.img is not the image this tool was built with"},
      {"core.img", 512, "core.img is not the image"},
      {"core.img", 4096, "no block list"},
      {"esp.img", 512 * 1000, "esp.img is not the image"},
      {"esp4k.img", 0, "esp4k.img"},
      {"esp4k.img", 4096 * 200, "esp4k.img is not the image"},
  };
  for (const Damage& d : damages) {
    ztest::TempDir temp("zorvane-bootsect");
    const std::string folder = temp.Path() + "/";
    for (const char* name : {"boot.img", "core.img", "esp.img", "esp4k.img"}) {
      auto bytes = ReadWholeBytes(kBootFolder + name);
      // The minimum keeps resize from lengthening an image that is already shorter than the cut,
      // which would pad it with zeros.
      if (d.file == name) bytes.resize(std::min(bytes.size(), d.size));
      // A size of 0 means that the file is not written at all, so these rows test a missing image
      // and not an empty one.
      if (!(d.file == name && d.size == 0)) Write(folder + name, bytes);
    }
    try {
      LoadBootImages(folder);
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << d.file << " cut to " << d.size << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(d.said), std::string::npos) << e.what();
    }
  }
  // An ESP image made for another place on the disk.
  ztest::TempDir temp("zorvane-bootsect");
  const std::string folder = temp.Path() + "/";
  for (const char* name : {"boot.img", "core.img", "esp.img", "esp4k.img"})
    Write(folder + name, ReadWholeBytes(kBootFolder + name));
  auto esp = ReadWholeBytes(kBootFolder + "esp.img");
  // Changes the low byte of the hidden sector count from 128 to 63. The length stays right, so the
  // size check cannot catch this; the recorded place has to be compared.
  esp[0x1C] = 63;
  Write(folder + "esp.img", esp);
  EXPECT_THROW(LoadBootImages(folder), std::runtime_error);
  // The two ESP images in each other's place: the sizes of their sectors tell them apart.
  Write(folder + "esp.img", ReadWholeBytes(kBootFolder + "esp4k.img"));
  // Both images have the same length, so here too a check of the size alone would accept the
  // exchange.
  Write(folder + "esp4k.img", ReadWholeBytes(kBootFolder + "esp.img"));
  EXPECT_THROW(LoadBootImages(folder), std::runtime_error);
}

}  // namespace
