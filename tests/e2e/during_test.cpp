// A running command stays on the drive it was started for: input at the window and disks that
// come and go while it runs change neither its target nor the window.
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

// The window paints during the format's events and the boot tool's wait, but takes no input but
// 退出 there: another drive, another image, the box unticked, the buttons clicked again neither
// send the running command elsewhere nor start a second one, and change nothing on the window.
TEST_F(Commands, InputDuringTheCommandNeitherRedirectsNorRestartsIt) {
  SampleImage first, second;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs), f('F', kRoomy, dos, sysfs);
  std::ofstream(f.Volume().Mount() + "/marker.txt") << "F stays as it is";
  const std::string fBootCode = e2e::ReadHead(f.Volume().Disk(), 512);

  OpenWindow();
  ChooseDrive('E');
  TypeImage(first.Iso());
  SetTicked(true);

  bool running = false;
  int meddled = 0;
  QStringList whereMeddled;
  QTimer meddle;
  QObject::connect(&meddle, &QTimer::timeout, [&] {
    if (!running || QApplication::activeModalWidget()) return;
    // Once at each place the command lets the window in: after each of its log lines.
    const int lines = Form1->Memo1->Lines()->Count();
    const QString last = vcl::ToQ(Form1->Memo1->Lines()->Get(lines - 1));
    if (!whereMeddled.isEmpty() && whereMeddled.back() == last) return;
    whereMeddled << last;
    auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClicks(Form1->Edit1->Widget(), QString::fromStdString(second.Iso()));
    QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
    EXPECT_EQ(Form1->ComboBox1->Text(), u"E");
    EXPECT_EQ(vcl::ToQ(Form1->Edit1->Text()), QString::fromStdString(first.Iso()));
    EXPECT_TRUE(Form1->CheckBox1->Checked());
    Click(Form1->Button2);
    Click(Form1->Button4);
    EXPECT_EQ(Form1->Memo1->Lines()->Count(), lines) << "a second command started";
    ++meddled;
  });
  meddle.start(0);  // at every turn the window gets
  BoxWatch boxes([&](const SeenBox&) { running = false; });
  running = true;
  Click(Form1->Button2);
  running = false;
  meddle.stop();

  EXPECT_GT(meddled, 0) << "the window never handled messages during the command";
  // At least once inside the format's events, whose lines name the drive root.
  EXPECT_FALSE(whereMeddled.filter(QRegularExpression(QStringLiteral("^E:\\\\ "))).isEmpty())
      << whereMeddled.join('\n').toStdString();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  const QStringList log = Log();
  EXPECT_TRUE(e2e::LinesMatch(log, e2e::CheckedLines("E:", kJust3000 + MiB) +
                                        QStringList{QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                                                    QStringLiteral("E:\\ Volume Label: ZORVANE, File System: NTFS"),
                                                    kAnyLines, kCopy1, kCopy2, kCopy3, kAnyLines, kBootable, kAnyLines}))
      << log.join('\n').toStdString();
  EXPECT_EQ(log.count(kBootable), 1);
  EXPECT_EQ(log.count(QStringLiteral("Completed!")), 0);
  // The first image went to E; F kept its files and its boot code.
  ExpectImageFiles(first, e.Volume().MountDir());
  const std::string fRoot = f.Volume().MountDir();  // mounted there when the user chose F
  EXPECT_EQ(ztest::ReadWhole(fRoot + "/marker.txt"), "F stays as it is");
  EXPECT_FALSE(fs::exists(fRoot + "/bootmgr"));
  EXPECT_TRUE(e2e::ReadHead(f.Volume().Disk(), 512) == fBootCode);
}

// Without a drive table of links, letters come from the volumes sysfs shows, and a letter stays
// with its volume. Disks that go or come while the command runs must not move it: the format, the
// copy and the boot tool all act on the volume the user chose.
TEST_F(Commands, TheCommandStaysOnItsVolumeWhileOtherDisksComeAndGo) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
  sysfs.FollowPartitions();  // the chosen stick is laid out anew
  auto usbVolume = [&](uint64_t bytes, const char* label) {
    ztest::LoopVolumeOptions options;
    options.size = bytes + MiB;
    options.fsType = "ntfs";
    options.label = label;
    options.partitioned = true;
    auto volume = std::make_unique<ztest::LoopVolume>(options);
    sysfs.Add(*volume, ztest::Bus::Usb, true);
    return volume;
  };
  auto first = usbVolume(64 * MiB, "FIRST"), chosen = usbVolume(kJust3000, "CHOSEN");
  auto letterOf = [](const ztest::LoopVolume& v) {
    for (char l = 'C'; l <= 'Z'; ++l)
      if (win::drives::DeviceNode(l) == v.Device()) return l;
    return '?';
  };
  OpenWindow();
  const char letter = letterOf(*chosen), firstLetter = letterOf(*first);
  ASSERT_NE(letter, '?');
  ASSERT_NE(firstLetter, '?');
  const std::string firstHead = e2e::ReadHead(first->Disk(), 512);
  ChooseDrive(letter);
  TypeImage(image.Iso());
  SetTicked(true);

  std::unique_ptr<ztest::LoopVolume> arrived;
  bool changed = false;
  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
    if (changed || !memo->toPlainText().contains(QStringLiteral("Starting to Format Drive"))) return;
    changed = true;
    // The first disk goes away, another one arrives.
    for (const std::string& name : {first->Name(), first->DiskName()}) fs::remove(sysfs.Root() + "/class/block/" + name);
    arrived = usbVolume(64 * MiB, "ARRIVED");
  });
  BoxWatch boxes;
  Click(Form1->Button2);

  ASSERT_TRUE(changed) << Log().join(QChar(10)).toStdString();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  const QString root = QString(QChar(letter)) + QStringLiteral(":\\");
  const QStringList log = Log();
  EXPECT_TRUE(e2e::LinesMatch(log, e2e::CheckedLines(QString(QChar(letter)) + ':', kJust3000 + MiB) +
                                        QStringList{QStringLiteral("Starting Format USB Drive %1:").arg(QChar(letter)),
                                                    kAnyLines, root + QStringLiteral(" Volume Label: ZORVANE, File System: NTFS"),
                                                    kAnyLines, kCopy1, kCopy2, kCopy3, kAnyLines, kBootable, kAnyLines}))
      << log.join('\n').toStdString();
  // The boot tool names the device it wrote to.
  const QString bootLines = log.mid(log.indexOf(kBootable)).join('\n');
  EXPECT_TRUE(bootLines.contains(QString::fromStdString(chosen->Device()))) << bootLines.toStdString();
  EXPECT_FALSE(bootLines.contains(QString::fromStdString(first->Device() + " ")));
  // The format took the volume's old mount down; the layer mounted the new file system itself.
  const auto newRoot = win::drives::MountFolder(letter);
  ASSERT_TRUE(newRoot) << win::drives::LastMountError();
  ExpectImageFiles(image, *newRoot);
  EXPECT_EQ(letterOf(*chosen), letter);
  EXPECT_TRUE(e2e::ReadHead(first->Disk(), 512) == firstHead);
  for (const auto* other : {first.get(), arrived.get()}) {
    std::string label;
    ztest::Run("blkid -p -o value -s LABEL " + other->Device(), &label);
    EXPECT_TRUE(label.rfind("FIRST", 0) == 0 || label.rfind("ARRIVED", 0) == 0) << label;
  }
}

}  // namespace
