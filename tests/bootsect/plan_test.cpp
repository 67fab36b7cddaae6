// The layout decisions and the image preparation, on MBRs and images built in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/mbr.h"
#include "tests/support/loop_volume.h"

namespace {

using namespace bootsect;

constexpr uint64_t kDiskSectors = 8ull << 21;  // 8 GiB
constexpr uint64_t kCoreBytes = 102 * 512 - 300;  // 102 sectors, the last one partly filled

MasterBootRecord Mbr(const std::vector<std::pair<int, PartitionEntry>>& entries, bool signature = true) {
  Sector bytes{};
  for (size_t i = 0; i < kBootCodeSize; ++i) bytes[i] = uint8_t(i * 7);
  bytes[440] = 0x5D, bytes[441] = 0x0E, bytes[442] = 0x0B, bytes[443] = 0x5A;
  if (signature) bytes[510] = 0x55, bytes[511] = 0xAA;
  MasterBootRecord mbr(bytes);
  for (const auto& [index, entry] : entries) mbr.SetEntry(index, entry);
  return mbr;
}

PartitionEntry Ntfs(uint32_t start, uint32_t count) { return PartitionEntry{0, 0x07, start, count}; }
PartitionEntry OurEsp() { return PartitionEntry{0, kTypeEfiSystem, kEspStart, kEspSectors}; }

VolumeLocation Volume(int partition, uint64_t sectors, std::optional<uint64_t> start = std::nullopt) {
  return VolumeLocation{"/dev/sdz", partition, sectors, start, kDiskSectors};
}

struct PlanCase {
  std::string name;
  MasterBootRecord mbr;
  VolumeLocation volume;
  std::string refusal;         // a part of the refusal; empty when the plan must stand
  std::optional<int> espIndex;  // expected entry of the ESP
  bool espWasThere = false;
  std::string biosOnly;        // a part of the reason there is no UEFI path
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, DecidesWhatToWrite) {
  const PlanCase& c = GetParam();
  const BootPlan plan = PlanBoot(c.mbr, c.volume, kCoreBytes);
  if (!c.refusal.empty()) {
    EXPECT_NE(plan.refusal.find(c.refusal), std::string::npos) << plan.refusal;
    return;
  }
  ASSERT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.volumeIndex, c.volume.partition - 1);
  EXPECT_EQ(plan.coreSectors, 102u);
  EXPECT_EQ(plan.espIndex, c.espIndex);
  EXPECT_EQ(plan.espWasThere, c.espWasThere);
  if (c.biosOnly.empty()) EXPECT_EQ(plan.biosOnlyReason, "");
  else EXPECT_NE(plan.biosOnlyReason.find(c.biosOnly), std::string::npos) << plan.biosOnlyReason;
}

const uint32_t kRest = uint32_t(kDiskSectors - 2048);

PlanCase Uefi(std::string name, MasterBootRecord mbr, VolumeLocation volume, int espIndex, bool espWasThere = false) {
  return PlanCase{std::move(name), mbr, std::move(volume), "", espIndex, espWasThere, ""};
}
PlanCase BiosOnly(std::string name, MasterBootRecord mbr, VolumeLocation volume, std::string reason) {
  return PlanCase{std::move(name), mbr, std::move(volume), "", std::nullopt, false, std::move(reason)};
}
PlanCase Refused(std::string name, MasterBootRecord mbr, VolumeLocation volume, std::string refusal) {
  return PlanCase{std::move(name), mbr, std::move(volume), std::move(refusal), std::nullopt, false, ""};
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Plan,
    ::testing::Values(
        Uefi("NtfsFrom1MiB", Mbr({{0, Ntfs(2048, kRest)}}), Volume(1, kRest, 2048), 1),
        Uefi("RepairFindsItsOwnEsp", Mbr({{0, Ntfs(2048, kRest)}, {1, OurEsp()}}), Volume(1, kRest), 1, true),
        Uefi("OwnEspInTheLastEntryIsNotAddedTwice", Mbr({{0, Ntfs(2048, kRest)}, {3, OurEsp()}}), Volume(1, kRest), 3,
             true),
        Uefi("VolumeInTheSecondEntry", Mbr({{0, PartitionEntry{0, 0x0C, 2048, 4096}}, {1, Ntfs(6144, 100000)}}),
             Volume(2, 100000), 2),
        Uefi("TypeZeroEntryWithSectorsIsNoFreeSlot", Mbr({{0, Ntfs(2048, kRest)}, {1, PartitionEntry{0, 0, 5, 9}}}),
             Volume(1, kRest), 2),
        Uefi("EspOfAnotherToolAfterTheVolumeIsLeftAlone",
             Mbr({{0, Ntfs(2048, 100000)}, {1, PartitionEntry{0, kTypeEfiSystem, 102048, 2048}}}), Volume(1, 100000),
             2),
        BiosOnly("FirstPartitionAt256", Mbr({{0, Ntfs(256, kRest)}}), Volume(1, kRest),
                 "the first partition starts at sector 256"),
        BiosOnly("FirstPartitionAt2047", Mbr({{0, Ntfs(2047, kRest)}}), Volume(1, kRest), "sectors 128-2047 free"),
        BiosOnly("CoreJustFits", Mbr({{0, Ntfs(103, kRest)}}), Volume(1, kRest), "starts at sector 103"),
        BiosOnly("AllEntriesInUse",
                 Mbr({{0, Ntfs(2048, 1000)}, {1, Ntfs(3048, 1000)}, {2, Ntfs(4048, 1000)}, {3, Ntfs(5048, 1000)}}),
                 Volume(1, 1000), "all four partition table entries are in use"),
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
                "EFI System Partition (sectors 128-1127) that this tool did not write")),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

TEST(MasterBootRecord, EditsOnlyTheBytesAsked) {
  MasterBootRecord mbr = Mbr({{0, Ntfs(2048, kRest)}});
  const Sector before = mbr.Bytes();
  mbr.SetEntry(1, OurEsp());
  mbr.SetActive(0);
  const Sector& after = mbr.Bytes();
  // The ESP entry: CHS 0/2/3 to 0/32/32 in the 255-head, 63-sector geometry.
  const std::vector<uint8_t> esp = {0x00, 0x02, 0x03, 0x00, 0xEF, 0x20, 0x20, 0x00, 0x80, 0, 0, 0, 0x80, 0x07, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 462, after.begin() + 478), esp);
  EXPECT_EQ(after[446], 0x80);
  for (size_t i = 0; i < 512; ++i) {
    if (i == 446 || (i >= 462 && i < 478)) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  // A partition starting past cylinder 1023 has the saturated CHS address.
  mbr.SetEntry(2, Ntfs(20000000, 5000));
  EXPECT_EQ(after[478 + 1], 0xFE);
  EXPECT_EQ(after[478 + 2], 0xFF);
  EXPECT_EQ(after[478 + 3], 0xFF);
  mbr.SetActive(2);
  EXPECT_EQ(after[446], 0x00);
  EXPECT_EQ(after[462], 0x00);
  EXPECT_EQ(after[478], 0x80);
  EXPECT_EQ(after[494], 0x00);
  std::vector<uint8_t> code(kBootCodeSize, 0xC3);
  mbr.SetBootCode(code.data());
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kBootCodeSize), code);
  EXPECT_EQ(after[440], 0x5D);  // the disk signature stays
}

// ---- the images the build put beside the tool ----

const std::string kBootFolder = std::string(ZORVANE_PROGRAM_DIR) + "/boot/";

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

TEST(BootImages, BuiltImagesArePreparedForTheirPlaces) {
  const BootImages images = LoadBootImages(kBootFolder);
  const auto rawBoot = Read(kBootFolder + "boot.img");
  const auto rawCore = Read(kBootFolder + "core.img");
  ASSERT_EQ(images.bootSector.size(), 512u);
  EXPECT_EQ(Le(images.bootSector, 0x5C, 8), 1u);  // the core from sector 1
  EXPECT_EQ(images.bootSector[0x64], 0xFF);       // the drive the BIOS booted
  EXPECT_EQ(images.bootSector[0x66], 0x90);
  EXPECT_EQ(images.bootSector[0x67], 0x90);
  for (size_t i = 0x68; i < kBootCodeSize; ++i) EXPECT_EQ(images.bootSector[i], rawBoot[i]) << i;

  ASSERT_EQ(images.core.size() % 512, 0u);
  ASSERT_GE(images.core.size(), rawCore.size());
  EXPECT_LT(images.core.size() - rawCore.size(), 512u);
  const size_t sectors = images.core.size() / 512;
  EXPECT_LE(1 + sectors, kEspStart) << "the core must end before the EFI System Partition";
  EXPECT_EQ(Le(images.core, 500, 8), 2u);
  EXPECT_EQ(Le(images.core, 508, 2), sectors - 1);
  EXPECT_EQ(Le(images.core, 510, 2), 0x820u);
  EXPECT_TRUE(std::equal(images.core.begin() + 512, images.core.begin() + rawCore.size(), rawCore.begin() + 512));

  ASSERT_EQ(images.esp.size(), size_t(kEspSectors) * 512);
  EXPECT_EQ(Le(images.esp, 0x1C, 4), kEspStart);  // hidden sectors: where it lies on the disk
  EXPECT_EQ(std::string(images.esp.begin() + 0x36, images.esp.begin() + 0x3E), "FAT12   ");
  ztest::TempDir temp("zorvane-bootsect");
  const std::string loader = temp.Path() + "/BOOTX64.EFI";
  ASSERT_EQ(ztest::Run("mcopy -i '" + kBootFolder + "esp.img' ::/EFI/BOOT/BOOTX64.EFI '" + loader + "'"), 0);
  const auto efi = Read(loader);
  ASSERT_GT(efi.size(), 64u * 1024);
  EXPECT_EQ(efi[0], 'M');
  EXPECT_EQ(efi[1], 'Z');
}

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
  };
  for (const Damage& d : damages) {
    ztest::TempDir temp("zorvane-bootsect");
    const std::string folder = temp.Path() + "/";
    for (const char* name : {"boot.img", "core.img", "esp.img"}) {
      auto bytes = Read(kBootFolder + name);
      if (d.file == name) bytes.resize(std::min(bytes.size(), d.size));
      if (!(d.file == name && d.size == 0)) Write(folder + name, bytes);
    }
    try {
      LoadBootImages(folder);
      ADD_FAILURE() << d.file << " cut to " << d.size << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(d.said), std::string::npos) << e.what();
    }
  }
  // An ESP image made for another place on the disk.
  ztest::TempDir temp("zorvane-bootsect");
  const std::string folder = temp.Path() + "/";
  for (const char* name : {"boot.img", "core.img", "esp.img"}) Write(folder + name, Read(kBootFolder + name));
  auto esp = Read(kBootFolder + "esp.img");
  esp[0x1C] = 63;
  Write(folder + "esp.img", esp);
  EXPECT_THROW(LoadBootImages(folder), std::runtime_error);
}

}  // namespace
