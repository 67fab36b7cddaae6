// Which tool runs with which arguments, and what the tools' answers mean.
#include "platform/fmifs/fs_tools.h"
#include "tests/support/util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fmifs {
namespace {

using ztest::MiB;

// Checks the decisions around the external tools without running one: parsing names, judging
// cluster sizes, building command lines and reading exit codes or output. Volume makes the facts
// these decisions need from a size and a sector size, and a test fills in more where it matters.
// Has finds options in a command line, while the checker commands are compared whole. Most rules
// are kept as tables of parameters, one row per case.
VolumeFacts Volume(uint64_t size, uint32_t sector = 512) {
  VolumeFacts v;
  v.Size = size;
  v.SectorSize = sector;
  return v;
}

// Looks for run as neighbours in the given order, so an option and its value must stand side by
// side: {"-s", "8"} is not found when something comes between them.
bool Has(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(FileSystemNames, TheFourNamesInAnyCase) {
  EXPECT_EQ(ParseFileSystem(u"NTFS"), FsKind::Ntfs);
  EXPECT_EQ(ParseFileSystem(u"ntfs"), FsKind::Ntfs);
  EXPECT_EQ(ParseFileSystem(u"FAT"), FsKind::Fat);
  EXPECT_EQ(ParseFileSystem(u"FAT32"), FsKind::Fat32);
  EXPECT_EQ(ParseFileSystem(u"EXFAT"), FsKind::ExFat);
  EXPECT_EQ(ParseFileSystem(u"exFAT"), FsKind::ExFat);
  // The whole name has to match: a trailing space or a more exact name such as FAT16 is refused,
  // and nothing is trimmed.
  for (const char16_t* other : {u"", u"HPFS", u"FAT16", u"NTFS ", u"ext4", u"UDF"})
    EXPECT_FALSE(ParseFileSystem(other));
}

struct ClusterCase {
  FsKind fs;
  uint64_t size;
  uint32_t cluster;
  bool fits;
};

class ClusterSizes : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ClusterSizes, FitOnlyWhereTheFileSystemTakesThem) {
  const auto& c = GetParam();
  EXPECT_EQ(ClusterSizeFits(c.fs, c.cluster, Volume(c.size)), c.fits);
}

// The cluster counts follow from the size. 64 MiB in 1 KiB clusters is 65536, but two FATs of 256
// KiB take about 512 of them, which drops FAT32 below 65525. 300 MiB is 76800 clusters of 4 KiB,
// enough for FAT32 and too many for FAT16, or 38400 of 8 KiB, where it is the other way round.
// 131072 bytes are 256 sectors, more than the one-byte count in a FAT boot sector can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, ClusterSizes,
    ::testing::Values(
        // 0 leaves the choice to the tool, whatever the file system.
        ClusterCase{FsKind::Ntfs, 64 * MiB, 0, true}, ClusterCase{FsKind::Fat32, 64 * MiB, 0, true},
        // Not a power of two, or smaller than a sector.
        ClusterCase{FsKind::Ntfs, 64 * MiB, 3000, false}, ClusterCase{FsKind::Ntfs, 64 * MiB, 256, false},
        ClusterCase{FsKind::ExFat, 64 * MiB, 256, false},
        ClusterCase{FsKind::Ntfs, 64 * MiB, 512, true}, ClusterCase{FsKind::Ntfs, 64 * MiB, 65536, true},
        ClusterCase{FsKind::Ntfs, 64 * MiB, 4u << 20, false},
        ClusterCase{FsKind::ExFat, 64 * MiB, 32u << 20, true}, ClusterCase{FsKind::ExFat, 64 * MiB, 64u << 20, false},
        // FAT32 needs at least 65525 clusters: 64 MiB holds enough of 512 bytes, not of 1 KiB.
        ClusterCase{FsKind::Fat32, 64 * MiB, 512, true}, ClusterCase{FsKind::Fat32, 64 * MiB, 1024, false},
        ClusterCase{FsKind::Fat32, 300 * MiB, 4096, true}, ClusterCase{FsKind::Fat32, 300 * MiB, 8192, false},
        ClusterCase{FsKind::Fat32, 8192 * MiB, 131072, false},
        // FAT16 holds at most 65524 clusters: 300 MiB needs clusters of 8 KiB at least.
        ClusterCase{FsKind::Fat, 300 * MiB, 4096, false}, ClusterCase{FsKind::Fat, 300 * MiB, 8192, true},
        ClusterCase{FsKind::Fat, 64 * MiB, 65536, true}, ClusterCase{FsKind::Fat, 64 * MiB, 131072, false}));

TEST(ClusterSizes, SectorsOfFourKiBTakeNoSmallerCluster) {
  // The same 2048 bytes would be a valid size on 512-byte sectors; here they are half a sector.
  EXPECT_FALSE(ClusterSizeFits(FsKind::Ntfs, 2048, Volume(64 * MiB, 4096)));
  EXPECT_TRUE(ClusterSizeFits(FsKind::Ntfs, 4096, Volume(64 * MiB, 4096)));
}

TEST(FormatCommands, NtfsGetsItsPartitionStartAndGeometryAndNeverZeroesAgain) {
  VolumeFacts v = Volume(300 * MiB);
  v.PartitionStart = 2048;
  v.Heads = 64;
  v.SectorsPerTrack = 32;
  const auto call = FormatCommand(FsKind::Ntfs, "/dev/sdz1", "ZORVANE", 4096, v);
  EXPECT_EQ(call.Tool, "mkntfs");
  // -Q makes mkntfs skip its own zeroing and its search for bad sectors. A full format has zeroed
  // the volume before this tool runs.
  EXPECT_TRUE(Has(call.Args, {"-Q"}));
  // The start is passed in sectors, as the number of hidden sectors for the boot sector.
  EXPECT_TRUE(Has(call.Args, {"-p", "2048"}));
  EXPECT_TRUE(Has(call.Args, {"-H", "64"}));
  EXPECT_TRUE(Has(call.Args, {"-S", "32"}));
  EXPECT_TRUE(Has(call.Args, {"-c", "4096"}));
  EXPECT_TRUE(Has(call.Args, {"-L", "ZORVANE"}));
  EXPECT_EQ(call.Args.back(), "/dev/sdz1");
}

TEST(FormatCommands, NoLabelAndNoClusterSizeLeaveTheirOptionsOut) {
  for (FsKind fs : {FsKind::Ntfs, FsKind::Fat, FsKind::Fat32, FsKind::ExFat}) {
    const auto call = FormatCommand(fs, "/dev/x", "", 0, Volume(64 * MiB));
    // Together these cover the label and cluster options of all three tools: -L for mkntfs and
    // mkfs.exfat, -n for mkfs.fat, -c for cluster sizes in bytes and -s for sectors per cluster.
    for (const char* option : {"-L", "-n", "-c", "-s"}) EXPECT_FALSE(Has(call.Args, {option})) << call.Tool;
    EXPECT_EQ(call.Args.back(), "/dev/x");
  }
}

TEST(FormatCommands, FatTakesSectorsPerClusterAndItsType) {
  auto fat32 = FormatCommand(FsKind::Fat32, "/dev/x", "STICK", 4096, Volume(300 * MiB));
  EXPECT_EQ(fat32.Tool, "mkfs.fat");
  EXPECT_TRUE(Has(fat32.Args, {"-F", "32"}));
  // mkfs.fat counts in sectors: 4096 / 512 = 8.
  EXPECT_TRUE(Has(fat32.Args, {"-s", "8"}));
  EXPECT_TRUE(Has(fat32.Args, {"-n", "STICK"}));
  // "FAT" is FAT16, or FAT12 where FAT16 would have too few clusters.
  EXPECT_TRUE(Has(FormatCommand(FsKind::Fat, "/dev/x", "", 0, Volume(64 * MiB)).Args, {"-F", "16"}));
  EXPECT_TRUE(Has(FormatCommand(FsKind::Fat, "/dev/x", "", 0, Volume(8 * MiB)).Args, {"-F", "12"}));
  // 64 MiB in clusters of 64 KiB is 1024 clusters, below the 4085 that FAT16 needs, so a cluster
  // size asked for can change the type too.
  EXPECT_TRUE(Has(FormatCommand(FsKind::Fat, "/dev/x", "", 65536, Volume(64 * MiB)).Args, {"-F", "12"}));
  auto exfat = FormatCommand(FsKind::ExFat, "/dev/x", "STICK", 131072, Volume(300 * MiB));
  EXPECT_EQ(exfat.Tool, "mkfs.exfat");
  // mkfs.exfat takes bytes here, so the size goes through undivided.
  EXPECT_TRUE(Has(exfat.Args, {"-c", "131072"}));
  EXPECT_TRUE(Has(exfat.Args, {"-L", "STICK"}));
}

struct CheckCase {
  FsKind fs;
  bool fix;
  const char* tool;
  std::vector<std::string> args;
};

class CheckCommands : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckCommands, LookOnlyOrRepair) {
  const auto& c = GetParam();
  const auto call = CheckCommand(c.fs, "/dev/x", CheckOptions{c.fix, false, false});
  EXPECT_EQ(call.Tool, c.tool);
  auto expected = c.args;
  expected.push_back("/dev/x");
  // Compares the whole list, so an extra or misplaced option fails too. The device comes last.
  EXPECT_EQ(call.Args, expected);
}

// Without fix each tool gets its option for looking without writing. With fix, fsck.fat repairs by
// itself with -a, fsck.exfat answers yes to every question with -y, and ntfsfix clears the dirty
// flag with -d.
INSTANTIATE_TEST_SUITE_P(Table, CheckCommands,
                         ::testing::Values(CheckCase{FsKind::Ntfs, false, "ntfsfix", {"-n"}},
                                           CheckCase{FsKind::Ntfs, true, "ntfsfix", {"-d"}},
                                           CheckCase{FsKind::Fat, false, "fsck.fat", {"-n"}},
                                           CheckCase{FsKind::Fat32, true, "fsck.fat", {"-a"}},
                                           CheckCase{FsKind::ExFat, false, "fsck.exfat", {"-n"}},
                                           CheckCase{FsKind::ExFat, true, "fsck.exfat", {"-y"}}));

TEST(CheckCommands, VerboseAndScanWhereTheCheckerHasThem) {
  // The three values are fix, verbose and scan, in that order, and the options must follow each
  // other in the same order.
  EXPECT_TRUE(Has(CheckCommand(FsKind::Fat32, "/dev/x", {true, true, true}).Args, {"-a", "-v", "-t"}));
  // Marking bad clusters writes: not while only looking.
  EXPECT_FALSE(Has(CheckCommand(FsKind::Fat32, "/dev/x", {false, false, true}).Args, {"-t"}));
  EXPECT_TRUE(Has(CheckCommand(FsKind::ExFat, "/dev/x", {false, true, false}).Args, {"-v"}));
}

struct ExitCase {
  FsKind fs;
  bool fix;
  int code;
  CheckVerdict verdict;
};

class CheckExits : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CheckExits, ReadTheCheckersOwnCodes) {
  const auto& c = GetParam();
  EXPECT_EQ(ReadCheckExit(c.fs, c.fix, c.code), c.verdict) << "exit code " << c.code;
}

// The same code can mean different things. For fsck.fat, 1 means that errors were found, which
// counts as corrected only when fix was set. The codes of fsck.exfat are bits: 1 for corrected, 4
// for errors left, 8 for a failed run. 12 is 8 + 4, and the failure wins.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckExits,
    ::testing::Values(ExitCase{FsKind::Fat32, false, 0, CheckVerdict::Clean},
                      ExitCase{FsKind::Fat32, false, 1, CheckVerdict::Problems},
                      ExitCase{FsKind::Fat32, true, 1, CheckVerdict::Corrected},
                      ExitCase{FsKind::Fat, false, 2, CheckVerdict::Failed},
                      ExitCase{FsKind::ExFat, false, 4, CheckVerdict::Problems},
                      ExitCase{FsKind::ExFat, true, 1, CheckVerdict::Corrected},
                      ExitCase{FsKind::ExFat, true, 8, CheckVerdict::Failed},
                      ExitCase{FsKind::ExFat, true, 12, CheckVerdict::Failed},
                      ExitCase{FsKind::Ntfs, false, 0, CheckVerdict::Clean},
                      ExitCase{FsKind::Ntfs, false, 1, CheckVerdict::Problems},
                      ExitCase{FsKind::Ntfs, true, 2, CheckVerdict::Failed}));

// Both the singular and the plural wording count, but just for FAT: the same line is ignored for
// NTFS. The summary line also speaks of clusters and must not be taken for a reclaim.
TEST(CheckOutput, LostClustersOfFatMeanFreeSpaceMarkedAsAllocated) {
  EXPECT_TRUE(MeansFreeSpaceAllocated(FsKind::Fat32, "Reclaimed 1 unused cluster (512 bytes)."));
  EXPECT_TRUE(MeansFreeSpaceAllocated(FsKind::Fat, "Reclaimed 12 unused clusters (6144 bytes) in 2 chains."));
  EXPECT_FALSE(MeansFreeSpaceAllocated(FsKind::Fat32, "/dev/loop3: 0 files, 1/129022 clusters"));
  EXPECT_FALSE(MeansFreeSpaceAllocated(FsKind::Ntfs, "Reclaimed 1 unused cluster (512 bytes)."));
}

}  // namespace
}  // namespace fmifs
