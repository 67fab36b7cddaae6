// A counterfeit stick through the real window, found by the program's own discovery: the stick
// claims more than it keeps (the tests' FUSE stick under a loop device, behind a sysfs tree that
// says USB) and answers reads of its latest writes from a cache of its own; Create stops before the
// layout and the copy, with a line and a box that name what it really holds, and never says the
// task is done.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/zorvane_Src.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/support/fake_stick.h"

namespace {

using namespace e2e::window;
using ztest::GiB;

class Counterfeit : public DiscoveredSticks {};

TEST_F(Counterfeit, ACounterfeitStickIsCaughtBeforeTheLayoutAndTheBoxNamesItsRealSize) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();
  ztest::FakeStickFile store({.claims = 4 * GiB, .keeps = 1 * GiB, .cache = 32 * MiB});
  const ztest::LoopVolume stick(
      ztest::LoopVolumeOptions{.size = 4 * GiB, .partitioned = true, .imageFolder = store.Folder()});
  sysfs.Add(stick, ztest::Bus::Usb, true);
  const std::string mbr = store.StoreBytes(0, 512);

  const char letter = OfferedOnce(stick.Disk());
  ASSERT_NE(letter, '?');
  BoxWatch boxes;
  CreateWith(image);

  const QString drive = QString(QChar(letter)) + ':';
  const QStringList log = Log();
  const QString what = QStringLiteral("USB Drive %1 claims 4096 MB but keeps only about 1024 MB: it is a counterfeit or "
                                      "failing stick. Use another stick.").arg(drive);
  EXPECT_EQ(boxes.Questions().size(), 1u) << "the erase question comes first";
  EXPECT_TRUE(e2e::LinesMatch(log, {kAnyLines, what,
                                    QStringLiteral("The USB drive %1 is NOT ready: Checking the capacity of %1 failed.")
                                        .arg(drive)}))
      << log.join('\n').toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Starting Format USB Drive ") + drive)) << "nothing laid out or formatted";
  EXPECT_FALSE(log.contains(kCopy1));
  EXPECT_TRUE(log.filter(QStringLiteral("Task completed")).isEmpty()) << log.join('\n').toStdString();
  ASSERT_EQ(boxes.Seen().size(), 1u) << log.join('\n').toStdString();
  const SeenBox& box = boxes.Seen()[0];
  EXPECT_FALSE(box.text.contains(QStringLiteral("Task completed"))) << box.text.toStdString();
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.text.contains(QStringLiteral("claims 4096 MB but keeps only about 1024 MB"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QStringLiteral("Test data was written to it"))) << box.text.toStdString();
  EXPECT_EQ(store.StoreBytes(0, 512), mbr) << "its partition table as it was";
  CloseWindow();
}

}  // namespace
