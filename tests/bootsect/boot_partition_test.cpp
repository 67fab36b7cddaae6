// boot/bootsect on sticks laid out as Create lays them out (the volume from 1 MiB, a blank type-0xEF
// boot partition at the end), holding the sample installation tree: the boot partition filled with
// the boot set, the stick started by OVMF with Secure Boot enforced and by SeaBIOS, the fallbacks
// without a boot partition, and the claims and refusals, with what must stay compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "stick.h"
#include "tests/support/old_bytes.h"
#include "tests/support/qemu_boot.h"

namespace {

using namespace bootsect_test;
using ztest::Contains;
namespace fs = std::filesystem;
using ztest::BootInQemu;

// With 1 MiB before the volume and 64 MiB for the boot partition, about 191 MiB is left for the
// volume. A boot.wim of 70 MiB therefore fits the volume but not the boot partition, which the
// refusal tests need.
constexpr uint64_t kStickSize = 256 * MiB;
constexpr uint64_t kBootSize = 64 * MiB;
constexpr int kBootSeconds = 120;  // far beyond what a boot takes under emulation
// The time limit for starts that are expected to fail.
constexpr int kRefusedSeconds = 60;
// The text that the sample boot managers print. A UEFI start adds " (UEFI)" to it, which tells the
// two paths apart in the serial output.
const std::string kMarker = "ZORVANE TEST BOOTMGR: the stick boots";

// The tool's own GRUB images, boot.img and core.img, which the tests compare with what is on the
// disk.
const std::string kBootFolder = std::string(ZORVANE_PROGRAM_DIR) + "/boot/";

// Relative path -> contents of every file below a folder.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  // The map keeps the paths sorted, so two trees can be compared in order. Folders are not
  // recorded, so an empty one goes unnoticed, and a missing top folder throws.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ztest::ReadWhole(entry.path());
  return files;
}

// The boot set of a tree: every file outside sources, and sources/boot.wim.
std::map<std::string, std::string> BootSetOf(const std::string& tree) {
  std::map<std::string, std::string> set;
  // The slash in the prefix limits the rule to the folder: "sources/install.wim" is dropped, while
  // a file called "sources.txt" at the top would stay. The comparison is case-sensitive.
  for (const auto& [path, data] : FilesBelow(tree))
    if (path.rfind("sources/", 0) != 0 || path == "sources/boot.wim") set[path] = data;
  return set;
}

// Every file of the FAT file system on the node, read back with mtools.
std::map<std::string, std::string> FilesOnFat(const std::string& node) {
  ztest::TempDir dir("zorvane-fat");
  std::string out;
  // mtools reads the file system straight from the node, so nothing has to be mounted. -s copies
  // subfolders and -n overwrites without asking, which keeps the command from waiting for an
  // answer.
  EXPECT_EQ(ztest::Run("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + node + " '::/*' '" + dir.Path() + "/'", &out), 0) << out;
  return FilesBelow(dir.Path());
}

std::string Blkid(const std::string& node, const char* tag) {
  std::string out;
  // The exit status is ignored on purpose: blkid fails when it recognizes nothing, and the empty
  // answer is what the tests check for on a blank partition.
  ztest::Run(std::string("blkid -o value -s ") + tag + " " + node, &out);
  return ztest::TrimEnd(out);
}

// 4096 sectors of 512 bytes: sector 0, the gap up to 1 MiB, and the first MiB of the volume.
std::vector<uint8_t> FirstTwoMiB(const Stick& stick) { return ReadSectors(stick.Disk(), 0, 4096); }

// The line's position in the output, to check the order of the work.
size_t LineAt(const ToolResult& r, const std::string& start) {
  // Gives the first line with that start. Without a match the test is marked as failed but goes
  // on, and the returned index lies past the last line.
  for (size_t i = 0; i < r.lines.size(); ++i)
    if (r.lines[i].rfind(start, 0) == 0) return i;
  ADD_FAILURE() << "no line starts with \"" << start << "\" in\n" << r.output;
  return r.lines.size();
}

// Writes a file on the stick's volume (mounted for the moment).
void PutFile(Stick& stick, const std::string& relative, const std::string& bytes) {
  const std::string root = stick.Volume().Mount();
  // The stream is a temporary, closed at the end of this statement. That matters, because an open
  // file would keep the volume from being unmounted.
  std::ofstream(root + "/" + relative, std::ios::binary) << bytes;
  stick.Volume().Unmount();
}

void RemoveFile(Stick& stick, const std::string& relative) {
  const std::string root = stick.Volume().Mount();
  // Removing a file that is not there is not an error, so a misspelt path would go unnoticed here.
  fs::remove(root + "/" + relative);
  stick.Volume().Unmount();
}

std::string UnsignedEfiManager() {
  ztest::TempDir dir("zorvane-efi");
  std::string out;
  // Asks the sample library for the same kind of EFI boot manager without a signature, and hands
  // back its bytes for PutFile.
  EXPECT_EQ(ztest::RunSampleLib("zorvane_test_efi_manager '" + dir.Path() + "/m.efi' unsigned", &out), 0) << out;
  return ztest::ReadWhole(dir.Path() + "/m.efi");
}

void ZeroSectors(const std::string& node, uint64_t first, uint64_t count) {
  // Written one sector at a time; a value-initialized SectorBytes is all zeros.
  for (uint64_t s = first; s < first + count; ++s) WriteSector(node, s, SectorBytes{});
}

// The boot partition as the tool must leave it: FAT32 labelled ZORVANEBOOT with the boot set.
void ExpectFilledBootPartition(const Stick& stick, const std::string& tree) {
  // The tree is the folder the stick was filled from, so the expectation does not depend on
  // reading the volume back.
  const std::string& node = stick.Volume().BootPartition();
  EXPECT_EQ(Blkid(node, "TYPE"), "vfat");
  EXPECT_EQ(Blkid(node, "LABEL"), "ZORVANEBOOT");
  // The type name is at offset 82 only in a FAT32 boot sector; FAT12 and FAT16 keep theirs at
  // offset 54.
  EXPECT_EQ(ReadSectors(node, 0, 1)[82], 'F');  // "FAT32   " at 82: a FAT32 boot sector
  const auto onFat = FilesOnFat(node);
  const auto expected = BootSetOf(tree);
  std::vector<std::string> names, expectedNames;
  for (const auto& [path, data] : onFat) names.push_back(path);
  for (const auto& [path, data] : expected) expectedNames.push_back(path);
  // Both lists come from sorted maps, so they are equal only if exactly the same files are
  // present, with none missing and none extra.
  EXPECT_EQ(names, expectedNames);
  for (const auto& [path, data] : expected) {
    const auto it = onFat.find(path);
    // A missing file has already been reported by the comparison of names; the check only avoids
    // dereferencing the end iterator.
    if (it != onFat.end()) {
      // Compared inside EXPECT_TRUE so that a failure prints the path and not the whole contents
      // of both files.
      EXPECT_TRUE(it->second == data) << path << " differs";
    }
  }
  // Checked by name as well, so that a mistake in BootSetOf cannot hide the large image on the
  // boot partition.
  EXPECT_EQ(onFat.count("sources/install.wim"), 0u);
  EXPECT_EQ(onFat.count("sources/lang pack.txt"), 0u);
}

// Sector 0 after the tool: GRUB's boot code, the volume active, the boot partition's entry kept,
// no ESP in the gap.
void ExpectLaidOutTable(const SectorBytes& before, const SectorBytes& after) {
  const auto boot = ztest::ReadWhole(kBootFolder + "boot.img");
  // Boot code fills the first 440 bytes of sector 0. The 12 bytes from 92 to 103 are skipped
  // because they differ from boot.img once it is installed.
  for (size_t i = 0; i < 440; ++i) {
    if (i >= 0x5C && i < 0x68) continue;  // the fields the tool sets
    ASSERT_EQ(after[i], uint8_t(boot[i])) << "boot code byte " << i;
  }
  for (size_t i = 440; i < 446; ++i) EXPECT_EQ(after[i], before[i]) << "disk signature byte " << i;
  // Byte 446 is the boot flag of entry 1, the volume. Everything after it, up to the closing
  // signature, must be as before, including entry 2, which starts at 446 + 16 = 462.
  EXPECT_EQ(after[446], 0x80);
  for (size_t i = 447; i < 512; ++i) EXPECT_EQ(after[i], before[i]) << "table byte " << i;
}

TEST(BootPartition, IsFilledAndTheStickStartsWithSecureBootOnAndOnBios) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  const auto tree = PutSampleTree(stick.Volume());
  const SectorBytes before = ReadSector(stick.Disk(), 0);
  const auto gapBefore = ReadSectors(stick.Disk(), 103, 2048 - 103);
  const std::string& p2 = stick.Volume().BootPartition();

  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.lines.front(), "Drive E: is " + stick.Volume().Device() + ", partition 1 of disk " + stick.Disk() + ".");
  EXPECT_EQ(r.lines[1], "Boot partition: partition 2 of " + stick.Disk() + " (" + p2 +
                            ", 64.0 MB), blank; it gets a new FAT32 file system and E:'s boot set.");
  const auto set = BootSetOf(tree->Path());
  uint64_t bytes = 0;
  for (const auto& [path, data] : set) bytes += data.size();
  EXPECT_TRUE(Contains(r.output, "Copying the boot set (everything outside \\sources, and \\sources\\boot.wim): " +
                                     std::to_string(set.size()) + " files in "))
      << r.output;
  EXPECT_TRUE(Contains(r.output, "Copied " + std::to_string(set.size()) + " files (")) << r.output;
  // Checks, the boot partition, the gap, sector 0, the flush, the claim.
  EXPECT_LT(LineAt(r, "Copied "), LineAt(r, "Wrote the GRUB core image"));
  EXPECT_LT(LineAt(r, "Wrote the GRUB core image"), LineAt(r, "Wrote GRUB's boot code"));
  EXPECT_LT(LineAt(r, "Wrote GRUB's boot code"), LineAt(r, "Flushed "));
  EXPECT_LT(LineAt(r, "Flushed "), LineAt(r, "Read back from the device: "));
  const std::string readBack = r.lines[r.lines.size() - 2];
  EXPECT_EQ(readBack.rfind("Read back from the device: the boot partition's " + std::to_string(set.size()) + " files (",
                           0),
            0u)
      << readBack;
  EXPECT_TRUE(readBack.ends_with(" MB), the GRUB core image and the master boot record are as written.")) << readBack;
  EXPECT_EQ(r.LastLine(), "E: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot on or off.");
  EXPECT_FALSE(Contains(r.output, "EFI System Partition")) << r.output;
  // The program that runs the tool hears the copy, the zeros over the rest of the partition, then
  // the read-back, each as one phase moving forward to its end (the copy and the read-back: the
  // boot set's bytes), and which PCs the stick starts on.
  size_t at = 0;
  for (const std::string phase : {"Copying the boot files to the boot partition",
                                  "Writing zeros over the rest of the boot partition",
                                  "Reading the boot files back from the boot partition"}) {
    ASSERT_LT(at, r.told.size());
    const std::string& told = r.told[at++];
    ASSERT_TRUE(told.starts_with("phase ") && told.ends_with(" " + phase)) << told << " for " << phase;
    const uint64_t total = std::stoull(told.substr(6));
    if (!phase.starts_with("Writing zeros")) {
      EXPECT_EQ(total, bytes) << phase;
    }
    uint64_t done = 0;
    for (; at < r.told.size() && r.told[at].rfind("done ", 0) == 0; ++at) {
      const uint64_t now = std::stoull(r.told[at].substr(5));
      EXPECT_GE(now, done) << phase << ": never goes back";
      EXPECT_LE(now, total);
      done = now;
    }
    EXPECT_EQ(done, total) << phase << ": it ends at its total";
  }
  ASSERT_EQ(at + 1, r.told.size());
  EXPECT_EQ(r.told.back(), "starts bios uefi secureboot");

  ExpectLaidOutTable(before, ReadSector(stick.Disk(), 0));
  EXPECT_TRUE(ReadSectors(stick.Disk(), 103, 2048 - 103) == gapBefore) << "no ESP in the gap, nothing past the core";
  ExpectFilledBootPartition(stick, tree->Path());

  const auto secure = BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kBootSeconds);
  EXPECT_TRUE(secure.marker) << secure.serial;
  EXPECT_TRUE(Contains(secure.serial, kMarker + " (UEFI)")) << secure.serial;
  const auto bios = BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, kBootSeconds);
  EXPECT_TRUE(bios.marker) << bios.serial;

  // The same stick with an unsigned stand-in: refused by the firmware, which proves Secure Boot
  // was on; started with Secure Boot off. The tool says which.
  PutFile(stick, "efi/boot/bootx64.efi", UnsignedEfiManager());
  const ToolResult again = RunBootsect("/nt60 E:");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(Contains(again.lines[1], "), made by this tool before; it gets a new FAT32 file system")) << again.output;
  EXPECT_EQ(again.LastLine(),
            "E: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off. Secure Boot must be turned "
            "off to start it on UEFI PCs: its \\efi\\boot\\bootx64.efi is not signed.");
  const auto refused = BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kRefusedSeconds);
  EXPECT_FALSE(refused.marker) << refused.serial;
  EXPECT_TRUE(Contains(refused.serial, "Access Denied")) << refused.serial;
  const auto plain = BootInQemu(stick.Volume().Image(), ztest::Firmware::Uefi, kBootSeconds);
  EXPECT_TRUE(plain.marker) << plain.serial;

  std::string out;
  EXPECT_EQ(ztest::Run("ntfsfix -n " + stick.Volume().Device(), &out), 0) << out;
}

TEST(BootPartition, RepairRefillsAWipedBootPartitionAndBothPathsStartAgain) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  const auto tree = PutSampleTree(stick.Volume());
  ASSERT_EQ(RunBootsect("/nt60 E:").status, 0);
  const std::string& p2 = stick.Volume().BootPartition();
  // Wiped: the boot partition's first MiB and the boot code.
  ZeroSectors(p2, 0, 2048);
  SectorBytes mbr = ReadSector(stick.Disk(), 0);
  // Only the 440 bytes of boot code are cleared. The disk signature and the partition table stay,
  // or the tool could not find the partitions to repair.
  std::fill(mbr.begin(), mbr.begin() + 440, 0);
  WriteSector(stick.Disk(), 0, mbr);
  EXPECT_EQ(Blkid(p2, "TYPE"), "");
  // Both starts must fail first; otherwise the successful starts after the repair would prove
  // nothing.
  EXPECT_FALSE(BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kRefusedSeconds).marker);
  EXPECT_FALSE(BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, 20).marker);

  const ToolResult repair = RunBootsect("/nt60 E:");
  ASSERT_EQ(repair.status, 0) << repair.output;
  // The wiped partition counts as blank, not as made by the tool before, because the label that
  // marked it is gone.
  EXPECT_TRUE(Contains(repair.lines[1], "), blank; it gets a new FAT32 file system")) << repair.output;
  ExpectFilledBootPartition(stick, tree->Path());
  const auto secure = BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kBootSeconds);
  EXPECT_TRUE(secure.marker) << secure.serial;
  const auto bios = BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, kBootSeconds);
  EXPECT_TRUE(bios.marker) << bios.serial;
}

// ---- what the tool claims is what it wrote ----

// A boot partition that holds a used stick's old bytes: once the boot set is in, every cluster it
// left free and the sectors past the last cluster are zero, as a full format leaves them; and so
// after Repair, over old bytes in the free space of the file system the tool made before.
TEST(BootPartition, ItsFreeSpaceIsZeroAfterTheFillAndAfterRepair) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  const auto tree = PutSampleTree(stick.Volume());
  const std::string& p2 = stick.Volume().BootPartition();
  ztest::FillWithOldBytes(p2);
  ASSERT_EQ(Blkid(p2, "TYPE"), "") << "old bytes that hold no file system: a blank partition";
  for (const char* run : {"the first fill", "Repair"}) {
    SCOPED_TRACE(run);
    const ToolResult r = RunBootsect("/nt60 E:");
    ASSERT_EQ(r.status, 0) << r.output;
    ExpectFilledBootPartition(stick, tree->Path());
    const ztest::FreeSpace space = ztest::FatFreeSpace(p2);
    EXPECT_GT(space.freeClusters * space.clusterBytes, kBootSize / 2);
    EXPECT_EQ(space.nonZeroFreeClusters, 0u);
    EXPECT_EQ(space.nonZeroTailSectors, 0u);
    EXPECT_LT(LineAt(r, "Copied "), LineAt(r, "Wrote zeros over the rest of the boot partition ("));
    EXPECT_LT(LineAt(r, "Wrote zeros over the rest"), LineAt(r, "Flushed "));
    // Old bytes again behind the boot set, in the file system's free clusters.
    ztest::FillWithOldBytes(p2, kBootSize / 2);
    ASSERT_EQ(Blkid(p2, "LABEL"), "ZORVANEBOOT");
  }
}

TEST(BootPartition, WithoutBootmgrNothingOfTheBiosPathIsWritten) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  const auto tree = PutSampleTree(stick.Volume());
  RemoveFile(stick, "bootmgr");
  fs::remove(tree->Path() + "/bootmgr");
  // The gap and sector 0; the volume's own first MiB is the file system's (reading the files
  // may update their access times).
  const auto before = ReadSectors(stick.Disk(), 0, 2048);
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(Contains(r.output, "GRUB")) << r.output;
  EXPECT_TRUE(Contains(r.output, "\nNo legacy BIOS boot path: E: holds no \\bootmgr.\n")) << r.output;
  EXPECT_EQ(r.LastLine(), "E: now starts on UEFI PCs with Secure Boot on or off, not on legacy BIOS PCs.");
  EXPECT_EQ(r.told.back(), "starts uefi secureboot");
  EXPECT_TRUE(ReadSectors(stick.Disk(), 0, 2048) == before) << "sector 0 or the gap changed";
  ExpectFilledBootPartition(stick, tree->Path());
  EXPECT_TRUE(BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kBootSeconds).marker);
}

TEST(BootPartition, WithoutAnEfiLoaderThereIsNoUefiClaim) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  const auto tree = PutSampleTree(stick.Volume());
  RemoveFile(stick, "efi/boot/bootx64.efi");
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "\nNo UEFI boot path: E: holds no \\efi\\boot\\bootx64.efi.\n")) << r.output;
  EXPECT_EQ(r.LastLine(), "E: now starts on legacy BIOS PCs, not on UEFI PCs.");
  EXPECT_EQ(r.told.back(), "starts bios");
  EXPECT_FALSE(Contains(r.output, "Secure Boot")) << r.output;
  EXPECT_TRUE(BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, kBootSeconds).marker);
}

// ---- without a boot partition ----

TEST(NoBootPartition, FatVolumeIsStartedByTheFirmwareItselfAndGetsNoGapEsp) {
  // A boot partition size of 0 lays out the volume alone, here as FAT32, which UEFI firmware can
  // read without help.
  Stick stick(kStickSize, MiB, false, 0, "fat32");
  PutSampleTree(stick.Volume());
  const auto before = FirstTwoMiB(stick);
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.LastLine(), "E: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot on or off.");
  EXPECT_FALSE(Contains(r.output, "EFI System Partition")) << r.output;
  const auto after = FirstTwoMiB(stick);
  const auto core = ztest::ReadWhole(kBootFolder + "core.img");
  // The first byte after the core image, which starts at sector 1 and is rounded up to whole
  // sectors. A core of 50,000 bytes takes 98 sectors, so with sector 0 the end is at 99 * 512 =
  // 50,688.
  const size_t coreEnd = 512 * (1 + (core.size() + 511) / 512);
  // Only the boot code, the active flag and the core changed.
  for (size_t i = 446; i < 512; ++i) EXPECT_EQ(after[i], before[i]) << "table byte " << i;
  EXPECT_TRUE(std::equal(after.begin() + coreEnd, after.end(), before.begin() + coreEnd)) << "written past the core";
  EXPECT_TRUE(BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kBootSeconds).marker);
  EXPECT_TRUE(BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, kBootSeconds).marker);
}

TEST(NoBootPartition, NtfsVolumeKeepsTheGapEspAndTheLastLineSaysSo) {
  Stick stick(kStickSize);
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  // Firmware need not read NTFS, so the UEFI loader goes into a small partition inside the gap:
  // sectors 128 to 2047 are 1920 sectors, or 960 KiB.
  EXPECT_TRUE(Contains(r.output, "Added partition table entry 2: EFI System Partition (type 0xEF), sectors 128-2047."))
      << r.output;
  // The advice to use the format box belongs to this case, because only a stick with a boot
  // partition of its own starts from NTFS with Secure Boot on.
  EXPECT_EQ(r.LastLine(),
            "E: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off. Secure Boot must be turned "
            "off to start it on UEFI PCs: its UEFI loader is not signed. Create with the format box ticked makes a "
            "stick that starts on UEFI PCs with Secure Boot on.");
}

TEST(NoBootPartition, AForeignEfiPartitionAfterTheVolumeIsNeverWritten) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  PutSampleTree(stick.Volume());
  const std::string& p2 = stick.Volume().BootPartition();
  std::string out;
  // A type-0xEF partition in the right place but with a foreign label: the type alone must not be
  // enough for the tool to overwrite it.
  ASSERT_EQ(ztest::Run("mkfs.fat -F 32 -n VENDOR " + p2, &out), 0) << out;
  const std::string p2Before = FileHash(p2);
  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "\nNo boot partition: partition 2 (type 0xEF) holds FAT32 labelled VENDOR; it is "
                                 "left as it is.\n"))
      << r.output;
  // The tool falls back to the loader in the gap, so the claim is the weaker one even though the
  // sample tree's own loader is signed.
  EXPECT_TRUE(Contains(r.LastLine(), "Secure Boot must be turned off")) << r.output;
  EXPECT_EQ(FileHash(p2), p2Before);
  const SectorBytes mbr = ReadSector(stick.Disk(), 0);
  // EntryOf counts from 0: index 1 is the second entry, which the tool's messages call partition
  // 2.
  EXPECT_EQ(EntryOf(mbr, 1).type, 0xEF);
  EXPECT_EQ(EntryOf(mbr, 2).type, 0xEF);  // the gap ESP, in the next free entry
  EXPECT_EQ(EntryOf(mbr, 2).start, 128u);
}

// ---- refusals on a laid-out stick: a line with the reason, status 1, nothing written ----

struct LaidRefusal {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  // Brings the fresh stick into the state that must be refused. It runs before the snapshots are
  // taken, so its own writes do not count as the tool's.
  std::function<void(Stick&)> prepare;
  std::string reason;  // a part of the last line
};

// Lets googletest print a case by its name; otherwise it would dump the bytes of the struct.
void PrintTo(const LaidRefusal& r, std::ostream* os) { *os << r.name; }

class LaidOutRefusal : public ::testing::TestWithParam<LaidRefusal> {};

TEST_P(LaidOutRefusal, SaysWhyAndWritesNothing) {
  const LaidRefusal& c = GetParam();
  Stick stick(kStickSize, MiB, false, kBootSize);
  c.prepare(stick);
  // The three snapshots overlap. The image hash alone would catch any change, while the smaller
  // ones tell where it happened.
  const auto before = FirstTwoMiB(stick);
  const std::string bootBefore = FileHash(stick.Volume().BootPartition());
  const std::string imageBefore = FileHash(stick.Volume().Image());
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Contains(r.LastLine(), c.reason)) << r.output;
  // The promise is part of the message, and the comparisons below hold the tool to it.
  EXPECT_TRUE(Contains(r.LastLine(), ". Nothing was written.")) << r.output;
  EXPECT_TRUE(FirstTwoMiB(stick) == before) << "the first 2 MiB changed";
  EXPECT_EQ(FileHash(stick.Volume().BootPartition()), bootBefore);
  // X: itself is only read, through a read-only mount: not a byte of the stick changed.
  EXPECT_EQ(FileHash(stick.Volume().Image()), imageBefore);
}

void PatchSector0(Stick& stick, const std::function<void(SectorBytes&)>& change) {
  // Reads, changes and writes back the whole sector, so bytes the change does not touch keep their
  // values.
  SectorBytes mbr = ReadSector(stick.Disk(), 0);
  change(mbr);
  WriteSector(stick.Disk(), 0, mbr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaidOutRefusal,
    ::testing::Values(
        LaidRefusal{"NoWindowsBootFiles",
                    [](Stick& s) {
                      // The full tree goes on first and then loses both loaders, so the volume
                      // still holds plenty of files. The refusal has to come from the missing
                      // loaders, not from an empty volume.
                      PutSampleTree(s.Volume());
                      RemoveFile(s, "bootmgr");
                      RemoveFile(s, "efi/boot/bootx64.efi");
                    },
                    "E: was not made bootable: E: holds no Windows boot files (neither \\bootmgr nor "
                    "\\efi\\boot\\bootx64.efi)"},
        LaidRefusal{"EmptyVolume", [](Stick&) {}, "E: holds no Windows boot files"},
        LaidRefusal{"BootSetLargerThanTheBootPartition",
                    [](Stick& s) {
                      PutSampleTree(s.Volume());
                      // 70 MiB against a partition of 64 MiB. The loop puts the low byte of the
                      // block number at the start of each 4096-byte block: offset 8192 gets 2.
                      std::string big(70 * MiB, '\0');
                      for (size_t i = 0; i < big.size(); i += 4096) big[i] = char(i >> 12);
                      // Replaces the sample's own boot.wim, one of the files under sources that
                      // belong to the boot set.
                      PutFile(s, "sources/boot.wim", big);
                    },
                    " MB on FAT32) does not fit its boot partition "},
        LaidRefusal{"ForeignLoaderInTheGap",
                    [](Stick& s) {
                      PutSampleTree(s.Volume());
                      SectorBytes sector{};
                      const std::string text = "VeraCrypt Boot Loader";
                      // The text starts at byte 20 of an otherwise zero sector, so the tool has to
                      // search within the sector and not just compare its beginning.
                      std::copy(text.begin(), text.end(), sector.begin() + 20);
                      // Sector 40 lies in the gap, before sector 103, and so in the range that the
                      // core image would take.
                      WriteSector(s.Disk(), 40, sector);
                    },
                    "the gap before the first partition holds the VeraCrypt boot loader (in sector 40), which the "
                    "boot loader would overwrite"},
        LaidRefusal{"BadBootFlag",
                    [](Stick& s) {
                      PutSampleTree(s.Volume());
                      // 446 + 16 is the first byte of entry 2, its boot flag. The entry is
                      // otherwise valid, so the flag alone must cause the refusal.
                      PatchSector0(s, [](SectorBytes& m) { m[446 + 16] = 0x01; });
                    },
                    "partition table entry 2 has the boot flag 0x01 (only 0x00 and 0x80 are valid)"}),
    [](const ::testing::TestParamInfo<LaidRefusal>& info) { return info.param.name; });

// Both sizes are named.
TEST(LaidOutRefusals, ABootSetTooLargeNamesBothSizes) {
  Stick stick(kStickSize, MiB, false, kBootSize);
  PutSampleTree(stick.Volume());
  // Replacing the file keeps the count at 7, and the other files are small enough for the total to
  // stay just above 70 MB.
  PutFile(stick, "sources/boot.wim", std::string(70 * MiB, 'x'));
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.LastLine(), "(7 files, 70.")) << r.output;
  // The room named is less than the partition's 64.0 MB, because FAT32 needs part of it for its
  // own tables, so the message gives both.
  EXPECT_TRUE(Contains(r.LastLine(), "does not fit its boot partition " + stick.Volume().BootPartition() +
                                         " (64.0 MB, room for ")) << r.output;
}

// ---- a stick of 4096-byte logical sectors ----

constexpr uint32_t k4Kn = 4096;
// Create's boot partition on such a stick at its floor: the least that holds FAT32 of 4 KiB clusters.
constexpr uint64_t kBoot4kSize = 260 * MiB;
const std::string kNoBios4k =
    "\nNo legacy BIOS boot path: its disk has 4096-byte sectors, from which GRUB's boot code for legacy BIOS PCs "
    "cannot load.\n";

uint64_t Field(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[at + i];
  return v;
}

TEST(FourKSectors, TheBootPartitionIsFilledInItsSectorsAndTheStickStartsWithSecureBootOn) {
  Stick stick(400 * MiB, MiB, false, kBoot4kSize, "ntfs", k4Kn);
  const auto tree = PutSampleTree(stick.Volume());
  const auto before = ReadSectors(stick.Disk(), 0, 2048);  // sector 0 and the gap, up to the volume
  const std::string& p2 = stick.Volume().BootPartition();

  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.lines[1], "Boot partition: partition 2 of " + stick.Disk() + " (" + p2 +
                            ", 260.0 MB), blank; it gets a new FAT32 file system and E:'s boot set.");
  EXPECT_TRUE(Contains(r.output, kNoBios4k)) << r.output;
  for (const char* boot : {"Wrote the GRUB core image", "Wrote GRUB's boot code", "Wrote the EFI System Partition"})
    EXPECT_FALSE(Contains(r.output, boot)) << r.output;
  EXPECT_EQ(r.LastLine(), "E: now starts on UEFI PCs with Secure Boot on or off, not on legacy BIOS PCs.");
  EXPECT_TRUE(ReadSectors(stick.Disk(), 0, 2048) == before) << "no boot code, core or ESP: sector 0 and the gap stay";

  // FAT32 in the disk's own sectors, its hidden sectors the partition's start counted in them.
  const SectorBytes mbr = ReadSector(stick.Disk(), 0);
  const auto bootSector = ReadSectors(p2, 0, 1);
  EXPECT_EQ(Field(bootSector, 11, 2), k4Kn);
  EXPECT_EQ(Field(bootSector, 13, 1), 1u) << "clusters of one 4 KiB sector";
  EXPECT_EQ(Field(bootSector, 0x1C, 4), EntryOf(mbr, 1).start);
  EXPECT_EQ(uint64_t(EntryOf(mbr, 1).start) * k4Kn, 400 * MiB - kBoot4kSize);
  std::string out;
  EXPECT_EQ(ztest::Run("fsck.fat -n " + p2, &out), 0) << out;
  ExpectFilledBootPartition(stick, tree->Path());

  const auto secure = BootInQemu(stick.Volume().Image(), ztest::Firmware::SecureBoot, kBootSeconds, k4Kn);
  EXPECT_TRUE(secure.marker) << secure.serial;
  EXPECT_TRUE(Contains(secure.serial, kMarker + " (UEFI)")) << secure.serial;
}

TEST(FourKSectors, NtfsWithoutBootPartitionGetsTheGapEspInItsSectorsAndStartsOnUefi) {
  Stick stick(kStickSize, MiB, false, 0, "ntfs", k4Kn);
  PutSampleTree(stick.Volume());
  const SectorBytes before = ReadSector(stick.Disk(), 0);

  const ToolResult r = RunBootsect("/nt60 E:");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Wrote the EFI System Partition (FAT12 with \\EFI\\BOOT\\BOOTX64.EFI) to sectors 16-255."))
      << r.output;
  EXPECT_TRUE(Contains(r.output, "Added partition table entry 2: EFI System Partition (type 0xEF), sectors 16-255."))
      << r.output;
  EXPECT_TRUE(Contains(r.output, kNoBios4k)) << r.output;
  EXPECT_EQ(r.LastLine(),
            "E: now starts on UEFI PCs with Secure Boot turned off, not on legacy BIOS PCs. Secure Boot must be turned "
            "off to start it on UEFI PCs: its UEFI loader is not signed. Create with the format box ticked makes a "
            "stick that starts on UEFI PCs with Secure Boot on.");

  // The entry counts 4096-byte sectors; the ESP is the image made for such disks, at 64 KiB.
  const SectorBytes after = ReadSector(stick.Disk(), 0);
  const Entry esp = EntryOf(after, 1);
  EXPECT_EQ(esp.type, 0xEF);
  EXPECT_EQ(esp.start, 16u);
  EXPECT_EQ(esp.count, 240u);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 462, before.begin())) << "boot code and entry 1 stay";
  EXPECT_TRUE(ReadSectors(stick.Disk(), 128, 1920) == ztest::ReadWholeBytes(kBootFolder + "esp4k.img"));
  // The loader in the ESP finds \bootmgr's volume on the stick and starts its \efi\boot\bootx64.efi.
  const auto uefi = BootInQemu(stick.Volume().Image(), ztest::Firmware::Uefi, kBootSeconds, k4Kn);
  EXPECT_TRUE(uefi.marker) << uefi.serial;
  // Seen as a disk of 512-byte sectors the same image starts nothing: the firmware read it in 4096.
  EXPECT_FALSE(BootInQemu(stick.Volume().Image(), ztest::Firmware::Uefi, 20).marker);
}

TEST(FourKSectors, OnlyABiosBootManagerIsRefusedAndNothingIsWritten) {
  Stick stick(kStickSize, MiB, false, 0, "ntfs", k4Kn);
  PutSampleTree(stick.Volume());
  RemoveFile(stick, "efi/boot/bootx64.efi");
  const std::string imageBefore = FileHash(stick.Volume().Image());
  const ToolResult r = RunBootsect("/nt60 E:");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.LastLine(),
            "E: was not made bootable: its disk has 4096-byte sectors, from which GRUB's boot code for legacy BIOS "
            "PCs cannot load, and E: holds no \\efi\\boot\\bootx64.efi. Nothing was written.");
  EXPECT_EQ(FileHash(stick.Volume().Image()), imageBefore);
}

}  // namespace
