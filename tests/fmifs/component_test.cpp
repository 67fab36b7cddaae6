// The format component over the real fmifs.so, on real loop-device volumes: what the program's
// Create command sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "diskformat/qevfmtdisk.h"
#include "platform/drives/drive_table.h"
#include "tests/fmifs/harness.h"
#include "tests/fmifs/volume_helpers.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace fmifs_test {
namespace {

using qevfmtdisk::FmtChkException;
using qevfmtdisk::TQevFmtChkDsk;

using ztest::MiB;

// Formats and checks a real loop-device volume through the component, then judges the outcome from
// three sides: the return value or exception, what the two events delivered, and what blkid or the
// mounted folder shows afterwards. The fixture's constructor ties the events to percents_ and
// lines_, so both fill up while FormatDisk or CheckDisk runs. Each test calls Use first, since
// drive E: has no volume behind it until then.
class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() {
    component_.SetOnProgressEvent([this](int32_t percent, bool&) { percents_.push_back(percent); });
    component_.SetOnInfoEvent([this](const String& line, bool&) { lines_.push_back(rtl::ToUtf8(line)); });
  }
  void Use(const std::string& fsType, const std::string& label = "OLD") {
    volume_ = std::make_unique<ztest::LoopVolume>(64 * MiB, fsType, label);
    dos_.Add('E', *volume_);
  }
  bool HasLine(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Matches the start of a line, where HasLine wants the whole of it. When no line starts that way
  // the answer is lines_.size(), one past the last real index.
  size_t IndexOf(const std::string& start) const {
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].rfind(start, 0) == 0) return i;
    return lines_.size();
  }
  std::string Dump() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  // The component finds the library where the program's folder would hold it.
  ztest::ScopedEnv libraries_{"ZORVANE_SYSTEM_LIBRARY_DIRS", std::string(ZORVANE_PROGRAM_DIR)};
  // Members are destroyed in reverse order: the component goes before the volume it worked on, and
  // the volume before the drive table that names it.
  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> volume_;
  TQevFmtChkDsk component_{nullptr};
  std::vector<int> percents_;
  std::vector<std::string> lines_;
};

TEST_F(ComponentTest, TheCreateCommandsFullNtfsFormatFinishesOk) {
  Use("fat32");
  // The root is given in lower case, yet the lines looked up below name the drive as E:\.
  ASSERT_TRUE(component_.FormatDisk(u"e:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0))
      << Dump();
  EXPECT_TRUE(HasLine("Format Disk: Structure Created OK")) << Dump();
  EXPECT_TRUE(HasLine("Format Disk: Finished OK"));
  // The volume as it was, the format's own lines, then the new volume, in this order.
  const size_t before = IndexOf("E:\\ Volume Label: OLD, File System: FAT32");
  const size_t done = IndexOf("Format Disk: Finished OK");
  const size_t after = IndexOf("E:\\ Volume Label: ZORVANE, File System: NTFS");
  const size_t space = IndexOf("E:\\ New Volume Space: ");
  EXPECT_LT(before, done) << Dump();
  EXPECT_LT(done, after) << Dump();
  EXPECT_LT(after, space) << Dump();
  ASSERT_FALSE(percents_.empty());
  EXPECT_EQ(percents_.front(), 0);
  EXPECT_EQ(percents_.back(), 100);
  // Equal neighbours pass here; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(percents_.begin(), percents_.end()));
  EXPECT_EQ(BlkidValue(volume_->Device(), "TYPE"), "ntfs");
  EXPECT_EQ(BlkidValue(volume_->Device(), "LABEL"), "ZORVANE");
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(*folder + "/file.txt") << "copied";
  std::ifstream in(*folder + "/file.txt");
  std::string back;
  in >> back;
  EXPECT_EQ(back, "copied");
}

TEST_F(ComponentTest, AVolumeWithAFileHeldOpenIsADriveInUse) {
  Use("ntfs");
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder);
  // The open descriptor keeps the mounted volume busy until the close below. O_CLOEXEC keeps it
  // from being passed on to a tool started meanwhile.
  const int fd = ::open((*folder + "/held.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  try {
    component_.FormatDisk(u"E:\\", qevfmtdisk::mtHardDisk, qevfmtdisk::fsNTFS, u"ZORVANE", false, 0);
    ADD_FAILURE() << "no exception";
  } catch (const FmtChkException& e) {
    EXPECT_EQ(e.Message(), u"Drive In Use: E:\\");
  }
  ::close(fd);
  EXPECT_FALSE(HasLine("E:\\ Starting to Format Drive"));
  EXPECT_EQ(BlkidValue(volume_->Device(), "TYPE"), "ntfs");
}

TEST_F(ComponentTest, CheckDiskOnACleanVolumeSucceeds) {
  Use("fat32");
  EXPECT_TRUE(component_.CheckDisk(u"E:\\", false, false, false, false)) << Dump();
  EXPECT_FALSE(component_.FileSysProblem());
  EXPECT_FALSE(component_.FreeSpaceAlloc());
  EXPECT_TRUE(HasLine("Check Disk: Finished OK")) << Dump();
}

TEST_F(ComponentTest, CheckDiskOnADamagedFatVolumeReportsTheProblem) {
  Use("fat32");
  // The FAT32 boot sector gives the bytes per sector at offset 11, the reserved sectors at 14, the
  // number of FATs at 16 and the sectors per FAT at 36.
  const std::string boot = ReadBytes(volume_->Device(), 0, 512);
  const uint64_t sector = Le(boot, 11, 2), reserved = Le(boot, 14, 2), fats = Le(boot, 16, 1);
  // Marks cluster 200 as the end of a chain that no file owns, in every copy of the FAT so that
  // the copies still agree. Entries take 4 bytes, so the mark lies 800 bytes into each copy. With
  // 512-byte sectors, 32 reserved and 1000 per FAT, the second copy's mark is at (32 + 1000) * 512
  // + 800 = 529184.
  for (uint64_t i = 0; i < fats; ++i)
    WriteBytes(volume_->Device(), (reserved + i * Le(boot, 36, 4)) * sector + 200 * 4, std::string("\xFF\xFF\xFF\x0F", 4));

  // CheckDisk answers true even on a damaged volume; the damage shows in FileSysProblem,
  // FreeSpaceAlloc and the lines.
  EXPECT_TRUE(component_.CheckDisk(u"E:\\", false, false, false, false)) << Dump();
  EXPECT_TRUE(component_.FileSysProblem()) << Dump();
  EXPECT_TRUE(component_.FreeSpaceAlloc());
  EXPECT_FALSE(component_.FirstErrorLine().empty());
  EXPECT_TRUE(HasLine("Check Disk: Unable to Finish"));
}

}  // namespace
}  // namespace fmifs_test
