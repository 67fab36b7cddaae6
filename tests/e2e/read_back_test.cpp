// Create's read-back end to end, through the real window, on sticks the program discovers itself (a
// loop device over the tests' FUSE stick, behind a sysfs tree that says USB): a sound stick ends in
// "Task completed" after the line that says its files match the image; a stick that misreads a byte
// of a file while it stores it right (invisible to every file system check) never does, and the box
// names the file.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/window_user.h"
#include "tests/support/fake_stick.h"

namespace {

using namespace e2e::window;

constexpr uint64_t kLargeFile = 24 * MiB;

// Sixteen bytes of the image's large file, from near its offset on, that hold no zero byte (they go
// to the FUSE stick as its marker) and start with no dash (they go on its command line); where.
std::pair<std::string, uint64_t> MarkerIn(const std::string& data, uint64_t near) {
  for (uint64_t at = near; at + 16 <= data.size(); ++at) {
    const std::string window = data.substr(at, 16);
    if (window.find('\0') == std::string::npos && window[0] != '-') return {window, at};
  }
  return {};
}

struct ReadBackCase {
  const char* name;
  bool misreads;
};

class CreateReadsBack : public DiscoveredSticks, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(CreateReadsBack, OnlyASoundStickIsCalledDone) {
  const SampleImage image(kLargeFile);
  const auto [marker, at] = MarkerIn(image.Files().at("sources/install.wim"), 5 * MiB + 4099);
  ASSERT_FALSE(marker.empty());
  ztest::FakeSysfs sysfs;
  ztest::FakeStickFile store({.claims = kRoomy, .corruptMarker = GetParam().misreads ? marker : std::string()});
  const ztest::LoopVolume stick(ztest::LoopVolumeOptions{
      .size = kRoomy, .fsType = "ntfs", .label = "STICK", .partitioned = true, .imageFolder = store.Folder()});
  sysfs.Add(stick, ztest::Bus::Usb, true);

  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  TypeImage(image.Iso());
  SetTicked(false);
  BoxWatch boxes;
  Click(Form1->Button2);

  const QString drive = QString(QChar(letter)) + ':';
  const QStringList log = Log();
  ASSERT_EQ(boxes.Seen().size(), 1u) << log.join('\n').toStdString();
  const SeenBox& box = boxes.Seen()[0];
  if (!GetParam().misreads) {
    EXPECT_EQ(box.text, kDone);
    EXPECT_TRUE(e2e::LinesMatch(log, {kCopy1, kCopy2, kCopy3, kBootable, kAnyLines,
                                      QStringLiteral("Verifying USB Drive %1 ...").arg(drive), image.VerifiedLine(drive)}))
        << log.join('\n').toStdString();
    return;
  }
  const QString step = QStringLiteral("Verifying the files on ") + drive;
  EXPECT_EQ(box.text, step + QStringLiteral(" failed: \\sources\\install.wim on %1 differs from the image at byte %2 "
                                            "of %3. The stick does not return what was written to it: it is failing "
                                            "or counterfeit. Use another stick.")
                                 .arg(drive)
                                 .arg(at + 15)
                                 .arg(kLargeFile));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(log.back(), QStringLiteral("The USB drive %1 is NOT ready: %2 failed.").arg(drive, step))
      << log.join('\n').toStdString();
  // The file system holds the right bytes: only reading the device shows the stick for what it is.
  CloseWindow();
  ASSERT_TRUE(win::drives::Unmount(letter));
  std::string check;
  EXPECT_EQ(ztest::Run("ntfsfix -n " + stick.Device(), &check), 0) << check;
}

INSTANTIATE_TEST_SUITE_P(Sticks, CreateReadsBack,
                         ::testing::Values(ReadBackCase{"Sound", false}, ReadBackCase{"MisreadsAByte", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
