// A counterfeit stick through the real window: the stick claims more than it keeps (the tests'
// FUSE stick under a loop device, on a fake USB bus), and Create stops before the layout and the
// copy, with a line and a box that name what it really holds.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/zorvane_Src.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/support/fake_stick.h"

namespace {

using namespace e2e::window;
using ztest::GiB;

TEST_F(Commands, ACounterfeitStickIsCaughtBeforeTheLayoutAndTheBoxNamesItsRealSize) {
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  ztest::FakeStick stick('E', {.claims = 4 * GiB, .keeps = 1 * GiB}, {.partitioned = true}, dos, sysfs);
  const std::string mbr = stick.File().StoreBytes(0, 512);
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);
  BoxWatch boxes;
  Click(Form1->Button2);

  const QStringList log = Log();
  const QString what = QStringLiteral("USB Drive E: claims 4096 MB but keeps only about 1024 MB: it is a counterfeit or "
                                      "failing stick. Use another stick.");
  EXPECT_EQ(boxes.Questions().size(), 1u) << "the erase question comes first";
  EXPECT_TRUE(e2e::LinesMatch(log, {kAnyLines, what,
                                    QStringLiteral("The USB drive E: is NOT ready: Checking the capacity of E: failed.")}))
      << log.join('\n').toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Starting Format USB Drive E:"))) << "nothing laid out or formatted";
  EXPECT_FALSE(log.contains(kCopy1));
  ASSERT_EQ(boxes.Seen().size(), 1u);
  const SeenBox& box = boxes.Seen()[0];
  EXPECT_NE(box.text, kDone);
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.text.contains(QStringLiteral("claims 4096 MB but keeps only about 1024 MB"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QStringLiteral("Test data was written to it"))) << box.text.toStdString();
  EXPECT_EQ(stick.File().StoreBytes(0, 512), mbr) << "its partition table as it was";
  CloseWindow();
}

}  // namespace
