// Create's read-back on real loop-device sticks: the image copied by the real 7-Zip library onto an
// NTFS volume, flushed as Create flushes it, then read back and compared. A stick that returns
// something other than what was written (one whose store lost a byte, one that misreads a byte it
// stores right) is caught, and only because the system's caches of the stick are passed by: the
// same stick read through them passes unnoticed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/drive_claim.h"
#include "app/drive_flush.h"
#include "app/image_copy.h"
#include "app/install_image.h"
#include "app/read_back.h"
#include "platform/drives/drive_table.h"
#include "platform/win/windows.h"
#include "sevenzip/sevenzip.h"
#include "tests/support/collected_report.h"
#include "tests/support/fake_stick.h"
#include "tests/support/loop_volume.h"
#include "tests/support/qemu_boot.h"
#include "tests/support/util.h"

namespace {

namespace fs = std::filesystem;
using ztest::MiB;

// A string found once on the stick: where the large file's bytes lie.
constexpr const char* kMarker = "ZORVANE-READ-BACK-MARKER-5c1e";
// Where it lies in the large file: off every sector boundary, so the offset in the box is exact.
constexpr uint64_t kMarkerOffset = 5 * MiB + 4099;
constexpr uint64_t kLargeFileBytes = 40 * MiB;

using RecordedReport = ztest::CollectedReport;

// The sample installation tree with a large file of random bytes that carries the marker, and its
// UDF image; made once for every test.
class SampleImage {
 public:
  SampleImage() {
    const std::string big = tree_ + "/sources/install.wim";
    std::string out;
    if (ztest::RunSampleLib("zorvane_sample_tree '" + tree_ + "' && mkdir -p '" + tree_ + "/sources' && head -c " +
                                std::to_string(kLargeFileBytes) + " /dev/urandom >'" + big + "' && printf '%s' '" +
                                kMarker + "' | dd of='" + big + "' bs=1 seek=" + std::to_string(kMarkerOffset) +
                                " conv=notrunc status=none && zorvane_udf_image '" + tree_ + "' '" + iso_ + "'",
                            &out) != 0)
      throw std::runtime_error("cannot make the sample image: " + out);
    for (const auto& entry : fs::recursive_directory_iterator(tree_))
      if (entry.is_regular_file()) {
        ++files_;
        bytes_ += entry.file_size();
      }
  }
  const std::string& Iso() const { return iso_; }
  uint64_t Files() const { return files_; }
  uint64_t Bytes() const { return bytes_; }

 private:
  ztest::TempDir dir_{"zorvane-read-back"};
  std::string tree_ = dir_.Path() + "/tree", iso_ = dir_.Path() + "/sample.iso";
  uint64_t files_ = 0, bytes_ = 0;
};

// Sectors the kernel has read from the disk so far (its sysfs stat).
uint64_t SectorsRead(const std::string& diskName) {
  std::ifstream in("/sys/block/" + diskName + "/stat");
  uint64_t reads = 0, merged = 0, sectors = 0;
  in >> reads >> merged >> sectors;
  return sectors;
}

// Where the marker lies on the device, found by reading the device file past its cache.
uint64_t MarkerOnDevice(const std::string& device) {
  std::string out;
  ztest::Run("dd if=" + device + " bs=1M iflag=direct status=none | grep -a -b -o -F '" + kMarker + "' | head -1",
             &out);
  const size_t colon = out.find(':');
  if (colon == std::string::npos) throw std::runtime_error("the marker is not on " + device);
  return std::stoull(out.substr(0, colon));
}

class ReadBackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sample_ = new SampleImage; }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }

  static constexpr uint64_t kStickBytes = 160 * MiB;
  static ztest::LoopVolumeOptions StickLayout() {
    ztest::LoopVolumeOptions options;
    options.size = kStickBytes;
    options.fsType = "ntfs";
    options.partitioned = true;
    return options;
  }

  void SetUp() override {
    stick_ = std::make_unique<ztest::LoopVolume>(StickLayout());
    dos_.Add('E', *stick_);
    volume_ = stick_.get();
    CopyTheImage();
  }

  // The stick as Create leaves it before its read-back: the disk claimed, the image opened and
  // copied onto E:, everything flushed to the device, by Create's own steps.
  void CopyTheImage() {
    RecordedReport report;
    claim_ = std::make_unique<TDriveClaim>(u"E:");
    ASSERT_TRUE(claim_->Take(report));
    install_ = OpenImage(rtl::FromUtf8(sample_->Iso()));
    ASSERT_TRUE(CopyImage(*install_.Archive.Get(), u"E:", report));
    ASSERT_TRUE(FlushDrive(u"E:", report));
    ASSERT_TRUE(report.failures.empty()) << report.causes[0];
  }

  // Where E:'s files are mounted now.
  std::string Folder() const { return win::drives::MountFolder('E').value_or(""); }

  // The stick's store changes the marker's first byte behind the system's back, as a stick whose
  // flash lost it would: the device returns the changed byte from now on.
  void ChangeAByteOfTheLargeFile() {
    const uint64_t at = MarkerOnDevice(volume_->Device()) + (1ull << 20);  // the partition starts at 1 MiB
    const int fd = ::open(volume_->Image().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "z", 1, static_cast<off_t>(at)), 1);
    ::close(fd);
  }

  // Read through the system's cache, the stick passes; read past it, the large file is named with
  // the byte that differs.
  void ExpectCaughtOnlyPastTheCache(uint64_t byte) {
    RecordedReport throughCache;
    const uint64_t before = SectorsRead(volume_->DiskName());
    EXPECT_TRUE(ReadBackDrive(u"E:", install_, throughCache, TReadBackPath::SystemCache))
        << "read through the system's cache, the read-back found the fault all the same";
    const uint64_t fromDevice = (SectorsRead(volume_->DiskName()) - before) * 512;
    EXPECT_LT(fromDevice, sample_->Bytes() / 2)
        << "read through the system's cache, the read-back still took " << fromDevice << " of the image's "
        << sample_->Bytes() << " bytes from the device: the cache did not answer it, so its passing shows nothing";
    EXPECT_EQ(throughCache.lines.back(), VerifiedLine(sample_->Files(), sample_->Bytes()));

    RecordedReport pastCache;
    EXPECT_FALSE(ReadBackDrive(u"E:", install_, pastCache));
    ASSERT_EQ(pastCache.failures.size(), 1u);
    EXPECT_EQ(pastCache.failures[0],
              "E: | Verifying the files on E: | \\sources\\install.wim on E: differs from the image at byte " +
                  std::to_string(byte) + " of " + std::to_string(kLargeFileBytes) +
                  ". The stick does not return what was written to it: it is failing or counterfeit. Use another "
                  "stick.");
    EXPECT_EQ(pastCache.lines, std::vector<std::string>{"Verifying USB Drive E: ..."});
    EXPECT_LT(pastCache.done, sample_->Bytes()) << "past the cache, the read-back went on after the first difference";
  }

  static std::string VerifiedLine(uint64_t files, uint64_t bytes) {
    return "Verified: the " + std::to_string(files) + " files (" + std::to_string((bytes + MiB / 2) / MiB) +
           " MB) on USB Drive E: match the image.";
  }

  static SampleImage* sample_;
  ztest::DosDevices dos_;
  std::unique_ptr<ztest::LoopVolume> stick_;
  ztest::LoopVolume* volume_ = nullptr;  // the stick's volume, whichever kind of stick
  std::unique_ptr<TDriveClaim> claim_;
  TInstallImage install_;
};

SampleImage* ReadBackTest::sample_ = nullptr;

TEST_F(ReadBackTest, ASoundStickVerifiesEveryByteFromTheDevice) {
  RecordedReport report;
  const uint64_t before = SectorsRead(volume_->DiskName());
  EXPECT_TRUE(ReadBackDrive(u"E:", install_, report));
  EXPECT_TRUE(report.failures.empty()) << report.causes[0];
  EXPECT_EQ(report.lines, (std::vector<std::string>{"Verifying USB Drive E: ...",
                                                    VerifiedLine(sample_->Files(), sample_->Bytes())}));
  ASSERT_EQ(report.phases.size(), 1u);
  EXPECT_EQ(report.phases[0].name, "Verifying the files on E:");
  EXPECT_EQ(report.total, sample_->Bytes());
  EXPECT_EQ(report.done, sample_->Bytes());
  // Every byte compared came from the disk, not from a cache of it.
  EXPECT_GE((SectorsRead(volume_->DiskName()) - before) * 512, sample_->Bytes());
}

// A stick whose store changed a byte after it was written: unnoticed through the system's cache,
// which still holds what was written; caught on the device.
TEST_F(ReadBackTest, AByteTheStickChangedIsCaughtOnlyPastTheSystemsCache) {
  ChangeAByteOfTheLargeFile();
  ExpectCaughtOnlyPastTheCache(kMarkerOffset);
}

// A stick without the format box keeps its file system: on exFAT, whose driver tells no clusters,
// every file is read through a fresh mount, past the caches all the same.
class ExfatStickTest : public ReadBackTest {
 protected:
  void SetUp() override {
    ztest::LoopVolumeOptions options = StickLayout();
    options.fsType = "exfat";
    stick_ = std::make_unique<ztest::LoopVolume>(options);
    dos_.Add('E', *stick_);
    volume_ = stick_.get();
    CopyTheImage();
  }
};

TEST_F(ExfatStickTest, IsReadBackThroughItsDriver) {
  RecordedReport sound;
  const uint64_t before = SectorsRead(volume_->DiskName());
  EXPECT_TRUE(ReadBackDrive(u"E:", install_, sound));
  EXPECT_TRUE(sound.failures.empty()) << sound.causes[0];
  EXPECT_EQ(sound.lines.back(), VerifiedLine(sample_->Files(), sample_->Bytes()));
  EXPECT_GE((SectorsRead(volume_->DiskName()) - before) * 512, sample_->Bytes());
  ChangeAByteOfTheLargeFile();
  RecordedReport changed;
  EXPECT_FALSE(ReadBackDrive(u"E:", install_, changed));
  ASSERT_EQ(changed.failures.size(), 1u);
  EXPECT_EQ(changed.causes[0].rfind("\\sources\\install.wim on E: differs from the image at byte " +
                                                 std::to_string(kMarkerOffset) + " of ",
                                             0),
            0u)
      << changed.causes[0];
}

// The large file in many pieces (the stick filled with small files and every other one deleted
// before the copy): each piece read where the volume holds it, in the file's order.
class FragmentedStickTest : public ReadBackTest {
 protected:
  void SetUp() override {
    stick_ = std::make_unique<ztest::LoopVolume>(StickLayout());
    dos_.Add('E', *stick_);
    volume_ = stick_.get();
    const std::string root = stick_->Mount();
    ASSERT_EQ(ztest::Run("cd '" + root + "' && mkdir fill && for i in $(seq 1 200); do head -c 1048576 /dev/zero "
                         ">fill/$i 2>/dev/null || break; done; rm -f fill/*[02468]"),
              0);
    stick_->Unmount();
    CopyTheImage();
  }
};

TEST_F(FragmentedStickTest, AFileInPiecesIsReadWhereItsPiecesLie) {
  RecordedReport report;
  EXPECT_TRUE(ReadBackDrive(u"E:", install_, report));
  EXPECT_TRUE(report.failures.empty()) << report.causes[0];
  EXPECT_EQ(report.lines.back(), VerifiedLine(sample_->Files(), sample_->Bytes()));
  // Shown in pieces by the file system itself.
  std::string out;
  ASSERT_TRUE(win::drives::Unmount('E'));
  ztest::Run("ntfsinfo -v -F /sources/install.wim " + volume_->Device() +
                 " | sed -n 's/^Total runs: \\([0-9]*\\).*/\\1/p'",
             &out);
  EXPECT_GT(std::stoi("0" + ztest::TrimEnd(out)), 4) << "the file lies in fewer pieces than one answer holds";
}

// A stick that misreads the marker's last byte while it stores it right (the tests' FUSE stick
// under the loop device), invisible to every check of the file system.
class MisreadingStickTest : public ReadBackTest {
 protected:
  void SetUp() override {
    fake_ = std::make_unique<ztest::FakeStick>(
        'E', ztest::FakeStickOptions{.claims = kStickBytes, .corruptMarker = kMarker}, StickLayout(), dos_, sysfs_);
    volume_ = &fake_->Volume();
    CopyTheImage();
  }
  void TearDown() override {
    claim_.reset();
    install_ = TInstallImage{};
    fake_.reset();
  }

  ztest::FakeSysfs sysfs_;
  std::unique_ptr<ztest::FakeStick> fake_;
};

TEST_F(MisreadingStickTest, AByteMisreadIsCaughtOnlyPastTheSystemsCache) {
  ExpectCaughtOnlyPastTheCache(kMarkerOffset + std::string(kMarker).size() - 1);
}

// What else a stick may do to a file, done through its file system: the first file of the image
// that is not as written is named.
struct FileFault {
  const char* name;
  const char* command;  // run in E:'s folder
  const char* cause;    // the box's cause begins so
};

class ReadBackFileFaults : public ReadBackTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(ReadBackFileFaults, NameTheFirstFileNotAsWritten) {
  const std::string folder = Folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(ztest::Run("cd '" + folder + "' && " + GetParam().command), 0);
  RecordedReport report;
  EXPECT_FALSE(ReadBackDrive(u"E:", install_, report));
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.causes[0].rfind(GetParam().cause, 0), 0u) << report.causes[0];
  EXPECT_TRUE(ztest::Contains(report.causes[0], "Use another stick.")) << report.causes[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadBackFileFaults,
    ::testing::Values(
        FileFault{"Missing", "rm sources/install.wim",
                  "\\sources\\install.wim cannot be read from E:: The system cannot find the file specified"},
        // Sizes as people read them: a byte off shows in the words, the sizes stay in MB.
        FileFault{"Shorter", "truncate -s -1 sources/install.wim",
                  "\\sources\\install.wim on E: is shorter than the image's: it holds 39 MB of the image's 40 MB"},
        FileFault{"Longer", "truncate -s +1 sources/install.wim",
                  "\\sources\\install.wim on E: is longer than the image's: it holds 40 MB, the image's 40 MB"},
        FileFault{"Half", "truncate -s 20M sources/install.wim",
                  "\\sources\\install.wim on E: is shorter than the image's: it holds 20 MB of the image's 40 MB"},
        // Both gone: the one the image lists first is named.
        FileFault{"TwoMissing", "rm sources/install.wim bootmgr",
                  "\\bootmgr cannot be read from E:"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop ends it at once and quietly: the command says what a stop means.
TEST_F(ReadBackTest, AStopEndsItWithoutABox) {
  RecordedReport report;
  report.stopAfter = 1;
  EXPECT_FALSE(ReadBackDrive(u"E:", install_, report));
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.lines, std::vector<std::string>{"Verifying USB Drive E: ..."});
  EXPECT_GT(report.done, 0u);
  EXPECT_LT(report.done, sample_->Bytes());
}

TEST_F(ReadBackTest, AVolumeInUseIsNotReadThroughTheCacheInstead) {
  const std::string file = Folder() + "/bootmgr";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RecordedReport report;
  EXPECT_FALSE(ReadBackDrive(u"E:", install_, report));
  ::close(fd);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.causes[0],
            "USB Drive E: is in use by another program, so it cannot be read back past the system's cache: Access is "
            "denied. Close what uses it and make the drive again.");
  EXPECT_EQ(report.done, 0u);
}

}  // namespace
