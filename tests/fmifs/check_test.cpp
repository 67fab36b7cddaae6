// Chkdsk on real loop-device volumes: clean ones pass, damaged ones say so in words the
// component's output scan knows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/drives/drive_table.h"
#include "tests/fmifs/harness.h"
#include "tests/fmifs/volume_helpers.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace fmifs_test {
namespace {

using ztest::MiB;

class CheckTest : public ::testing::Test {
 protected:
  // Pass mount = false to alter bytes on the device first: a file system that is already mounted
  // may go on using its cached copy of them.
  void Use(const std::string& fsType, bool mount = true) {
    volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, fsType, "CHECKED");
    dos_.Add('E', *volume_);
    if (mount) Mount();
  }
  // Also serves to get the folder's path again once the volume is mounted. A failure is recorded
  // with EXPECT, because ASSERT cannot be used in a function that returns a value, and the result
  // is then empty.
  std::string Mount() {
    const auto folder = win::drives::MountFolder('E');
    EXPECT_TRUE(folder) << win::drives::LastMountError();
    return folder.value_or("");
  }
  const std::string& Device() const { return volume_->Device(); }
  bool Mounted() const { return !win::drives::MountPoints(Device()).empty(); }

  // Marks cluster 100, which no file uses, as the end of a chain in every FAT: a lost cluster.
  void LoseACluster() {
    const std::string boot = ReadBytes(Device(), 0, 512);
    // These are the FAT boot sector's little-endian fields. The FAT size at offset 36 is found
    // there on FAT32 only, so the volume must be FAT32.
    const uint64_t sector = Le(boot, 11, 2), reserved = Le(boot, 14, 2), fats = Le(boot, 16, 1);
    const uint64_t fatSectors = Le(boot, 36, 4);
    // FAT32 entries take 4 bytes, so with 512-byte sectors and 32 reserved ones the entry in the
    // first FAT is at 32 * 512 + 400 = 16784. All copies get the same value; otherwise the checker
    // would find FATs that differ, not just a lost cluster.
    for (uint64_t i = 0; i < fats; ++i)
      WriteBytes(Device(), (reserved + i * fatSectors) * sector + 100 * 4, std::string("\xFF\xFF\xFF\x0F", 4));
  }

  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> volume_;
};

struct CleanCase {
  const char* fsType;
  const char16_t* fsName;  // as the volume query reports it
};

class CleanVolumes : public CheckTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanVolumes, PassWithTheCheckersLinesAndStayMounted) {
  Use(GetParam().fsType);
  {
    // The stream is a temporary, closed at the end of the statement, so no open file keeps the
    // volume busy when the check starts.
    std::ofstream(Mount() + "/kept.txt") << "kept";
  }
  Recorder rec;
  Check(u"E:\\", GetParam().fsName, false);
  EXPECT_EQ(rec.Done(), 1) << rec.Dump();
  // The list is compared whole: a percentage in between, or a repeated one, fails the test.
  EXPECT_EQ(rec.Percents(), (std::vector<int>{0, 100}));
  EXPECT_FALSE(rec.Lines().empty()) << "the checker's own lines come through";
  EXPECT_FALSE(rec.HasLineWith("Errors found"));
  EXPECT_TRUE(Mounted());
  std::ifstream in(Mount() + "/kept.txt");
  std::string back;
  in >> back;
  EXPECT_EQ(back, "kept");
}

INSTANTIATE_TEST_SUITE_P(Table, CleanVolumes,
                         ::testing::Values(CleanCase{"ntfs", u"NTFS"}, CleanCase{"fat32", u"FAT32"},
                                           CleanCase{"fat16", u"FAT"}, CleanCase{"exfat", u"exFAT"}));

TEST_F(CheckTest, ALostFatClusterIsAProblemAndFreeSpaceMarkedAsAllocated) {
  Use("fat32", false);
  LoseACluster();
  Mount();
  Recorder rec;
  Check(u"E:\\", u"FAT32", false);
  EXPECT_EQ(rec.Done(), 0) << rec.Dump();
  EXPECT_TRUE(rec.HasLineWith("Errors found")) << rec.Dump();
  EXPECT_TRUE(rec.HasLineWith("(fix) option"));
  EXPECT_TRUE(rec.HasLineWith("free space marked as allocated"));
  // The checker words it as reclaimed even though this run was not asked to correct anything.
  EXPECT_TRUE(rec.HasLineWith("Reclaimed 1 unused cluster")) << "the checker's own words come first";
  EXPECT_TRUE(Mounted());
}

TEST_F(CheckTest, CorrectingErrorsRepairsTheVolume) {
  Use("fat32", false);
  LoseACluster();
  Mount();
  {
    Recorder rec;
    Check(u"E:\\", u"FAT32", true);
    EXPECT_EQ(rec.Done(), 1) << rec.Dump();
    EXPECT_TRUE(rec.HasLineWith("Errors found")) << rec.Dump();
    EXPECT_TRUE(Mounted());
  }
  Recorder again;
  // A second check without correcting shows that the repair reached the device and was not merely
  // reported.
  Check(u"E:\\", u"FAT32", false);
  EXPECT_EQ(again.Done(), 1) << again.Dump();
  EXPECT_FALSE(again.HasLineWith("Errors found"));
}

TEST_F(CheckTest, ADamagedExfatBootRegionIsAProblem) {
  Use("exfat", false);
  // The exFAT checksum covers the boot sector apart from the volume flags and the percent in use,
  // and byte 120 is neither, so one changed byte is enough.
  WriteBytes(Device(), 120, "\x55");  // boot code: the boot region's checksum no longer matches
  Recorder rec;
  Check(u"E:\\", u"EXFAT", false);
  EXPECT_EQ(rec.Done(), 0) << rec.Dump();
  EXPECT_TRUE(rec.HasLineWith("Errors found")) << rec.Dump();
}

TEST_F(CheckTest, RepairingAVolumeInUseIsRefusedWithoutRunningTheChecker) {
  Use("fat32");
  // The open descriptor keeps the mount busy until it is closed, so the volume cannot be unmounted
  // for the repair.
  const int fd = ::open((Mount() + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Recorder rec;
  Check(u"E:\\", u"FAT32", true);
  // Comparing the complete command sequence also rules out any checker output before the refusal.
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_VOLUME_IN_USE)) << rec.Dump();
  EXPECT_EQ(rec.Done(), 0);
  // The descriptor can still be written to, so the refused repair neither detached the volume nor
  // made it read-only.
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_TRUE(Mounted());
}

TEST_F(CheckTest, OnlyLookingAtAVolumeInUseGoesAheadWithTheCheck) {
  Use("fat32");
  {
    std::ofstream(Mount() + "/read.txt") << "data";
  }
  // The checker reads the device, so the file's data and directory entry are flushed there first.
  ztest::Run("sync -f " + Mount());
  const int fd = ::open((Mount() + "/read.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Recorder rec;
  Check(u"E:\\", u"FAT32", false);
  // The checker ran on the live volume; what it thinks of a mounted one (a set dirty bit) is its own.
  EXPECT_TRUE(rec.HasLineWith("fsck.fat")) << rec.Dump();
  // Either verdict, 0 or 1, is accepted here; only -1 fails.
  EXPECT_NE(rec.Done(), -1);
  EXPECT_TRUE(Mounted());
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1) << "the open file still works";
  ::close(fd);
}

TEST_F(CheckTest, NtfsInUseCannotBeCheckedWhileMounted) {
  Use("ntfs");
  const int fd = ::open((Mount() + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Recorder rec;
  // Even a check without correcting is refused here, while FAT32 in the same state goes ahead.
  Check(u"E:\\", u"NTFS", false);
  ::close(fd);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_VOLUME_IN_USE)) << rec.Dump();
  EXPECT_FALSE(rec.HasLineWith("Errors found")) << "being in use is no file-system problem";
}

TEST_F(CheckTest, AStopKillsTheCheckerAndPutsTheVolumeBack) {
  Use("fat32");
  // The callback returns true at the first output line, which asks for the stop while the checker
  // is at work. From then on no further callback may arrive.
  Recorder rec([](const Event& e) { return e.command == FMIFS_OUTPUT; });
  Check(u"E:\\", u"FAT32", false);
  EXPECT_EQ(rec.Done(), 0) << rec.Dump();
  EXPECT_EQ(rec.CallsAfterStop(), 0);
  EXPECT_TRUE(Mounted()) << "mounted as it was before the check";
}

TEST_F(CheckTest, AnUnknownFileSystemIsNotSupported) {
  // The volume mounts normally, so the refusal comes from the file system's name and not from a
  // missing mount.
  Use("ext4");
  Recorder rec;
  Check(u"E:\\", u"ext4", false);
  EXPECT_EQ(rec.Commands(), Refusal(FMIFS_FS_NOT_SUPPORTED)) << rec.Dump();
  EXPECT_TRUE(Mounted());
}

}  // namespace
}  // namespace fmifs_test
