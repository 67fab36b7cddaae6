// Create through the real window, as a user works it: the format component the window owns, and
// Create without a format onto the file system the stick has.
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

TEST_F(Commands, TheFormatComponentLivesWithTheWindowAndMovesBarAndLog) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  OpenWindow();
  ASSERT_NE(FmtChk, nullptr);
  EXPECT_EQ(FmtChk->Owner(), Form1);
  bool cancel = false;
  ASSERT_TRUE(FmtChk->onProgressEvent());
  FmtChk->onProgressEvent()(37, cancel);
  EXPECT_EQ(Form1->ProgressBar1->Position(), 37);
  FmtChk->onInfoEvent()(u"E:\\ Starting to Format Drive", cancel);
  EXPECT_EQ(Log(), QStringList{QStringLiteral("E:\\ Starting to Format Drive")});
  EXPECT_FALSE(cancel);
  CloseWindow();
  EXPECT_EQ(FmtChk, nullptr);
}

TEST_F(Commands, CreateWithoutFormatCopiesOntoTheFileSystemTheStickHas) {
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('G', kRoomy, dos, sysfs);
  {
    const std::string root = stick.Volume().Mount();
    std::ofstream(root + "/mine.txt") << "the user's own file";
    std::ofstream(root + "/setup.exe") << "an older setup, replaced by the image's";
  }
  const std::string before = e2e::ReadHead(stick.Volume().Disk(), 512);
  OpenWindow();
  ChooseDrive('G');
  TypeImage(image.Iso());
  ASSERT_GE(FreeMB, 3000);
  BoxWatch boxes;
  Click(Form1->Button2);

  EXPECT_TRUE(boxes.Questions().empty()) << "nothing is erased: nothing to ask";
  // The layout stays: the disk signature and the volume's entry as they were.
  const std::string after = e2e::ReadHead(stick.Volume().Disk(), 512);
  EXPECT_TRUE(after.substr(440, 4) == before.substr(440, 4));
  EXPECT_TRUE(after.substr(446 + 4, 12) == before.substr(446 + 4, 12));
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  EXPECT_TRUE(e2e::LinesMatch(Log(), {kCopy1, kCopy2, kCopy3, kBootable, kAnyLines})) << Log().join('\n').toStdString();
  EXPECT_EQ(stick.Probe("LABEL"), "STICK_G") << "not formatted";
  ExpectImageFiles(image, stick.Volume().MountDir());
  EXPECT_EQ(ztest::ReadWhole(stick.Volume().MountDir() + "/mine.txt"), "the user's own file");
}

}  // namespace
