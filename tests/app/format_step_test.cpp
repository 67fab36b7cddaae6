// Create's format step on loop-device sticks, through the real format component and fmifs.so:
// the disk laid out anew and the drive quick-formatted as NTFS, the component's lines reaching
// the handler the window bound; a stick made read-only fails the step with the format's cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/format_step.h"
#include "diskformat/qevfmtdisk.h"
#include "platform/drives/drive_table.h"
#include "tests/support/collected_report.h"
#include "tests/support/loop_volume.h"
#include "tests/support/scoped.h"
#include "tests/support/util.h"

namespace {

using ztest::MiB;

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// A stick as Create meets it: an NTFS partition from 1 MiB as E:, its disk behind USB.
class FormatStep : public ::testing::Test {
 protected:
  void SetUp() override {
    ztest::LoopVolumeOptions options;
    options.size = 3100 * MiB;
    options.fsType = "ntfs";
    options.label = "STICK_E";
    options.partitioned = true;
    volume_ = std::make_unique<ztest::LoopVolume>(options);
    dos_.Add('E', *volume_);
    sysfs_.Add(*volume_, ztest::Bus::Usb, true);
    sysfs_.FollowPartitions();
    // The window's own handler of the component's lines, as FormCreate binds it.
    component_.SetOnInfoEvent([this](const String& line, bool&) { bound_.push_back(rtl::ToUtf8(line)); });
  }
  std::string Probe(const char* tag) const {
    std::string out;
    ztest::Run("blkid -p -o value -s " + std::string(tag) + " " + volume_->Device(), &out);
    return ztest::TrimEnd(out);
  }
  bool Has(const std::vector<std::string>& lines, const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  ztest::ScopedEnv libraries_{"ZORVANE_SYSTEM_LIBRARY_DIRS", std::string(ZORVANE_PROGRAM_DIR)};
  ztest::DosDevices dos_;
  ztest::FakeSysfs sysfs_;
  std::unique_ptr<ztest::LoopVolume> volume_;
  qevfmtdisk::TQevFmtChkDsk component_{nullptr};
  std::vector<std::string> bound_;
  ztest::CollectedReport report_;
};

TEST_F(FormatStep, LaysTheDiskOutAndFormatsTheDriveAsNtfs) {
  ASSERT_TRUE(FormatDrive(component_, u"E", 400 * MiB, report_)) << Joined(report_.failures);
  EXPECT_TRUE(report_.failures.empty());
  ASSERT_FALSE(report_.lines.empty());
  EXPECT_EQ(report_.lines.front(), "Starting Format USB Drive E:");
  EXPECT_TRUE(Has(report_.lines, "USB Drive E: is now partition 1 of its disk")) << Joined(report_.lines);
  ASSERT_EQ(report_.phases.size(), 1u);
  EXPECT_EQ(report_.phases[0].name, "Formatting USB Drive E:");
  EXPECT_EQ(report_.phases[0].total, 0u) << "the format tells a percent, not bytes";
  // The component's lines went to the handler bound before, which is bound again after the step.
  EXPECT_TRUE(Has(bound_, "Format Disk: Finished OK")) << Joined(bound_);
  EXPECT_FALSE(Has(report_.lines, "Format Disk: Finished OK"));
  bool cancel = false;
  component_.onInfoEvent()(u"after the step", cancel);
  EXPECT_EQ(bound_.back(), "after the step");
  EXPECT_EQ(Probe("TYPE"), "ntfs");
  EXPECT_EQ(Probe("LABEL"), "ZORVANE");
  // The boot partition the layout made at the disk's end is there for the boot tool.
  std::string table;
  ztest::Run("sfdisk -d " + volume_->Disk(), &table);
  EXPECT_NE(table.find("type=ef"), std::string::npos) << table;
}

// A stick the system keeps read-only: the new table cannot be written, the step fails naming the
// cause, and the old volume is as it was.
TEST_F(FormatStep, AReadOnlyStickFailsTheStepAndKeepsItsVolume) {
  ASSERT_EQ(ztest::Run("blockdev --setro " + volume_->Disk() + " && blockdev --setro " + volume_->Device()), 0);
  const bool formatted = FormatDrive(component_, u"E", 400 * MiB, report_);
  ztest::Run("blockdev --setrw " + volume_->Device() + "; blockdev --setrw " + volume_->Disk());
  EXPECT_FALSE(formatted);
  EXPECT_EQ(report_.failures, std::vector<std::string>{"E: | Laying out the disk of USB Drive E: | Access is denied"});
  ASSERT_FALSE(report_.lines.empty());
  EXPECT_EQ(report_.lines.front(), "Starting Format USB Drive E:");
  EXPECT_EQ(report_.lines.back(), "Partitioning USB Drive E: failed: Access is denied");
  EXPECT_TRUE(report_.phases.empty()) << "no format was started";
  EXPECT_TRUE(bound_.empty());
  EXPECT_EQ(Probe("TYPE"), "ntfs");
  EXPECT_EQ(Probe("LABEL"), "STICK_E");
}

// A file held open on the drive: the layout is kept, the format raises, and the step says why in
// the log's line and the failure.
TEST_F(FormatStep, AFormatThatRaisesFailsTheStepWithItsMessage) {
  const auto folder = win::drives::MountFolder('E');
  ASSERT_TRUE(folder);
  const int fd = ::open((*folder + "/held.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool formatted = FormatDrive(component_, u"E", 400 * MiB, report_);
  ::close(fd);
  EXPECT_FALSE(formatted);
  EXPECT_EQ(report_.failures, std::vector<std::string>{"E: | Formatting E: | Drive In Use: E:\\"});
  ASSERT_FALSE(report_.lines.empty());
  EXPECT_EQ(report_.lines.back(), "Error: Drive In Use: E:\\");
  EXPECT_FALSE(Has(report_.lines, "USB Drive E: is now partition 1 of its disk"));
  EXPECT_TRUE(Has(bound_, "E:\\ Volume Label: STICK_E, File System: NTFS")) << Joined(bound_);
  EXPECT_EQ(Probe("LABEL"), "STICK_E");
}

}  // namespace
