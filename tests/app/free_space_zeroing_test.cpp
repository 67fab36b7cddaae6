// The zeroing step of Create's full format, on a real loop-device volume that held old bytes:
// quick-formatted by mkntfs, the file table's space zeroed, files written through ntfs-3g, the
// free space zeroed. Nothing of the old bytes is left, every free cluster and the sectors past
// the last cluster are zero, nothing is written twice, and the files are intact; a stop, a full
// store and a file held open end the step as they should.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/free_space_zeroing.h"
#include "platform/drives/drive_table.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/wintypes.h"
#include "tests/support/collected_report.h"
#include "tests/support/loop_volume.h"
#include "tests/support/old_bytes.h"
#include "tests/support/scoped.h"
#include "tests/support/util.h"

namespace {

using ztest::MiB;

// What the step tells the window, kept; the bytes done only rise within a phase.
class Report : public ztest::CollectedReport {
 public:
  void Phase(const String& Name, uint64_t TotalBytes) override {
    CollectedReport::Phase(Name, TotalBytes);
    done = 0;
  }
  void Done(uint64_t Bytes) override {
    EXPECT_GE(Bytes, done.load()) << "the bytes done only rise";
    CollectedReport::Done(Bytes);
  }
};

// A used stick's partition as drive E:, quick-formatted over its old bytes as Create's format does.
class Zeroing : public ::testing::Test {
 protected:
  void Make(uint64_t bytes, const std::string& imageFolder = "") {
    ztest::LoopVolumeOptions options;
    options.size = bytes + MiB;
    options.partitioned = true;
    options.imageFolder = imageFolder;
    volume_ = std::make_unique<ztest::LoopVolume>(options);
    if (imageFolder.empty()) ztest::FillWithOldBytes(volume_->Device());  // a store of its own stays sparse
    ASSERT_EQ(ztest::Run("mkntfs -Q -F -q -L ZORVANE " + volume_->Device()), 0);
    dos_.Add('E', *volume_);
  }
  // Files and folders of many sizes written through the drive table's mount of E:.
  void WriteFiles() {
    const auto root = win::drives::MountFolder('E');
    ASSERT_TRUE(root) << win::drives::LastMountError();
    ASSERT_EQ(ztest::Run("cd '" + *root + "' && mkdir -p sources/a/b efi/boot && " +
                         "head -c 20000000 /dev/urandom >sources/install.wim && " +
                         "for i in $(seq 1 400); do head -c $((i * 313 % 70000 + 1)) /dev/urandom >sources/a/b/f$i; done && " +
                         "head -c 5000 /dev/urandom >efi/boot/bootx64.efi && cp -r sources/a '" + files_.Path() + "/'"),
              0);
  }
  void ExpectFilesIntact() {
    const auto root = win::drives::MountFolder('E');
    ASSERT_TRUE(root) << win::drives::LastMountError();
    EXPECT_EQ(ztest::Run("diff -r '" + files_.Path() + "/a' '" + *root + "/sources/a'"), 0);
    std::string out;
    EXPECT_EQ(ztest::Run("head -c 5000 '" + *root + "/efi/boot/bootx64.efi' | wc -c", &out), 0);
    EXPECT_EQ(ztest::TrimEnd(out), "5000");
  }

  // Sectors written to the volume's device so far, as the kernel counts them.
  uint64_t SectorsWritten() const {
    std::ifstream stat("/sys/class/block/" + volume_->Name() + "/stat");
    uint64_t field[7] = {};
    for (auto& f : field) stat >> f;
    return field[6];
  }

  ztest::DosDevices dos_;
  ztest::TempDir files_{"zorvane-files"};
  std::unique_ptr<ztest::LoopVolume> volume_;
  TFreeSpaceZeroing zeroing_{u"E:"};
};

TEST_F(Zeroing, LeavesZerosWhereverNtfsKeepsNothingAndWritesEachSectorOnce) {
  Make(160 * MiB + 4 * 512);  // three sectors past the last whole cluster, then the backup boot sector
  Report report;
  uint64_t written = SectorsWritten();
  ASSERT_TRUE(zeroing_.ZeroFileTableZone(report)) << report.failures.front();
  const uint64_t zoneWritten = SectorsWritten() - written;
  const ztest::FreeSpace beforeCopy = ztest::NtfsFreeSpace(volume_->Device());
  WriteFiles();
  const uint64_t clusterBytes = beforeCopy.clusterBytes;
  ztest::Run("umount " + volume_->MountDir());  // the driver's last writes go before the count starts
  written = SectorsWritten();
  ASSERT_TRUE(zeroing_.ZeroFreeSpace(report)) << report.failures.front();
  const uint64_t freeWritten = SectorsWritten() - written;
  EXPECT_TRUE(report.failures.empty());

  // Every sector was written: none holds its old bytes.
  const ztest::OldSectors old = ztest::FindOldSectors(volume_->Device());
  EXPECT_EQ(old.count, 0u) << "first at sector " << (old.first.empty() ? 0 : old.first[0]);
  const ztest::FreeSpace after = ztest::NtfsFreeSpace(volume_->Device());
  EXPECT_GT(after.freeClusters, 0u);
  EXPECT_EQ(after.nonZeroFreeClusters, 0u);
  EXPECT_EQ(after.tailSectors, 3u);
  EXPECT_EQ(after.nonZeroTailSectors, 0u);
  EXPECT_TRUE(after.backupBootSectorIsBootSector);

  // Each phase wrote what it announced, and each cluster once: before the copy the free ones of the
  // file table's zone (as ntfs-3g sets it), after it the free ones not zeroed yet, and the tail.
  auto info = ztest::NtfsInfo(volume_->Device());
  const uint64_t zoneStart = std::stoull(info["MFT Zone Start"]), zoneEnd = std::stoull(info["MFT Zone End"]);
  uint64_t inZone = 0, rest = 0;
  for (uint64_t c = 0; c < after.free.size(); ++c) {
    const bool zeroedFirst = c >= zoneStart && c < zoneEnd && beforeCopy.free[c];
    inZone += zeroedFirst;
    rest += after.free[c] && !zeroedFirst;
  }
  ASSERT_EQ(report.phases.size(), 2u);
  EXPECT_EQ(report.phases[0].name, "Zeroing the space E: keeps for its file table");
  EXPECT_EQ(report.phases[1].name, "Zeroing the free space of E:");
  EXPECT_GT(inZone, 10 * MiB / clusterBytes) << "an eighth of the volume, less the table itself";
  EXPECT_EQ(report.phases[0].total, inZone * clusterBytes);
  EXPECT_EQ(report.phases[1].total, rest * clusterBytes + 3 * 512);
  EXPECT_EQ(zoneWritten * 512, report.phases[0].total);
  EXPECT_EQ(freeWritten * 512, report.phases[1].total);
  EXPECT_EQ(report.done.load(), report.phases[1].total);
  EXPECT_NE(report.doneOn, std::this_thread::get_id()) << "the writes ran aside";
  EXPECT_EQ(report.lines,
            (std::vector<std::string>{
                "Writing zeros over the space USB Drive E: keeps for its file table (" +
                    std::to_string(report.phases[0].total / MiB) + " MB)",
                "Writing zeros over the free space of USB Drive E: (" + std::to_string(report.phases[1].total / MiB) +
                    " MB)"}));

  ExpectFilesIntact();
  ztest::Run("umount " + volume_->MountDir());
  std::string out;
  EXPECT_EQ(ztest::Run("ntfsfix -n " + volume_->Device(), &out), 0) << out;
}

TEST_F(Zeroing, AStopEndsTheWritesAtTheNextOneAndLetsTheVolumeGo) {
  Make(160 * MiB);
  Report report;
  report.stopAfter = 1;  // after the first write
  EXPECT_FALSE(zeroing_.ZeroFreeSpace(report));
  EXPECT_TRUE(report.failures.empty()) << "a stop is no failure: " << report.failures.front();
  ASSERT_EQ(report.phases.size(), 1u);
  EXPECT_GT(report.done.load(), 0u);
  EXPECT_LT(report.done.load(), report.phases[0].total);
  EXPECT_GT(ztest::NtfsFreeSpace(volume_->Device()).nonZeroFreeClusters, 0u) << "the rest was not written";
  EXPECT_TRUE(win::drives::MountFolder('E')) << "the lock ended with the step: " << win::drives::LastMountError();
}

TEST_F(Zeroing, AFileOpenOnTheVolumeFailsTheStepBeforeAnyWrite) {
  Make(64 * MiB);
  const auto root = win::drives::MountFolder('E');
  ASSERT_TRUE(root) << win::drives::LastMountError();
  std::ofstream open(*root + "/open.txt");
  open << "held";
  open.flush();
  const ztest::FreeSpace before = ztest::NtfsFreeSpace(volume_->Device());
  Report report;
  EXPECT_FALSE(zeroing_.ZeroFreeSpace(report));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0], "E: | Zeroing the free space of E: | the volume cannot be locked (is a file on it open?): " +
                                    rtl::ToUtf8(rtl::SysErrorMessage(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(report.phases.empty());
  EXPECT_EQ(win::drives::MountPoints(volume_->Device()).size(), 1u) << "the volume in use stays mounted";
  EXPECT_EQ(ztest::NtfsFreeSpace(volume_->Device()).nonZeroFreeClusters, before.nonZeroFreeClusters);
}

// A stick whose store fills up while the zeros are written: the write that fails ends the step
// with the system's words for it.
TEST_F(Zeroing, AWriteThatFailsFailsTheStepWithTheSystemsWords) {
  ztest::TempDir folder("zorvane-small");
  ASSERT_EQ(ztest::Run("mount -t tmpfs -o size=" + std::to_string(96 * MiB) + " zorvane-small " + folder.Path()), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { ztest::Run("umount -l " + path); }
  } unmount{folder.Path()};
  Make(256 * MiB, folder.Path());
  Report report;
  EXPECT_FALSE(zeroing_.ZeroFreeSpace(report));
  ASSERT_EQ(report.failures.size(), 1u);
  const std::string full = "E: | Zeroing the free space of E: | writing zeros failed: ";
  EXPECT_EQ(report.failures[0].substr(0, full.size()), full) << report.failures[0];
  EXPECT_TRUE(report.failures[0] == full + rtl::ToUtf8(rtl::SysErrorMessage(ERROR_DISK_FULL)) ||
              report.failures[0] == full + rtl::ToUtf8(rtl::SysErrorMessage(ERROR_IO_DEVICE)))
      << report.failures[0];
  ASSERT_EQ(report.phases.size(), 1u);
  EXPECT_LT(report.done.load(), report.phases[0].total);
}

}  // namespace
