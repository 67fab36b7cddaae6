// Create and Repair end to end, through the real window under the offscreen platform, worked as
// a user works it: the drive chosen in the box, the image path typed, the box ticked, the button
// clicked, the message box answered. Underneath: the real format library (fmifs.so) on loop
// volumes shown as USB drives, the real 7-Zip library, the real boot tool, QEMU to boot the stick.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/zorvane_Src.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "platform/win/drive_table.h"
#include "platform/win/windows.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/vcl/testing.h"

// fontconfig keeps its caches until the process ends (Qt never calls FcFini): not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace e2e::window;
namespace fs = std::filesystem;
using e2e::BoxWatch;
using e2e::kAnyLines;
using e2e::MiB;
using e2e::SampleImage;
using e2e::SeenBox;
using e2e::Stick;
using vcl::Application;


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

// The whole job on a fresh stick: full format, copy, boot record; then the boot code is wiped and
// Repair alone brings it back.
TEST_F(Commands, CreateWithFormatMakesABootableStickAndRepairRestoresItsBootCode) {
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kJust3000, dos, sysfs);
  {
    std::ofstream stale(stick.Volume().Mount() + "/stale.txt");
    stale << "left from before";
  }
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);

  const Stick::Counters before = stick.Stat();
  std::optional<Stick::Counters> atBox;
  BoxWatch boxes([&](const SeenBox&) { atBox = stick.Stat(); });
  const auto start = std::chrono::steady_clock::now();
  Click(Form1->Button2);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Create with a full format of %llu MiB took %.1f s\n",
              static_cast<unsigned long long>(kJust3000 / MiB), seconds);

  // Told it is done, the device had everything: flushed during the command, and nothing more
  // reaches it when the whole system is synced afterwards (before the test reads anything back,
  // which updates access times).
  ASSERT_TRUE(atBox);
  EXPECT_GT(atBox->flushes, before.flushes);
  ASSERT_EQ(ztest::Run("sync && blockdev --flushbufs " + stick.Volume().Device() + " " + stick.Volume().Disk()), 0);
  EXPECT_EQ(stick.Stat().writes, atBox->writes);

  ASSERT_EQ(boxes.Seen().size(), 1u);
  const SeenBox& box = boxes.Seen()[0];
  EXPECT_EQ(box.text, kDone);
  EXPECT_EQ(box.caption, QStringLiteral("Zorvane Installer Maker"));
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  const QStringList log = Log();
  EXPECT_EQ(Below(box.logAtBox, 3), log) << "the box is the command's last step";
  // The stick is laid out anew first: the format finds partition 1 blank.
  EXPECT_TRUE(e2e::LinesMatch(log, {QStringLiteral("Starting Format USB Drive E:"),
                                    QStringLiteral("Partitioning USB Drive E: (a new MBR, E: 2936 MB from 1 MiB, a "
                                                   "boot partition of 64 MB at the end)"),
                                    kAnyLines, QStringLiteral("USB Drive E: is now partition 1 of its disk"),
                                    QStringLiteral("E:\\ Appears to be Unformatted or No Drive"),
                                    QStringLiteral("E:\\ Starting to Format Drive"), kAnyLines,
                                    QStringLiteral("E:\\ Checking New Drive Format"),
                                    QStringLiteral("E:\\ Volume Label: ZORVANE, File System: NTFS"), kAnyLines,
                                    kCopy1, kCopy2, kCopy3, kBootable, kAnyLines}))
      << log.join('\n').toStdString();
  const qsizetype space = log.indexOf(kCopy1) - 1;
  ASSERT_GT(space, 0);
  EXPECT_TRUE(log[space].startsWith(QStringLiteral("E:\\ New Volume Space: "))) << log[space].toStdString();
  EXPECT_GT(log.size() - 1, log.indexOf(kBootable)) << "the boot tool's lines follow";
  EXPECT_EQ(Form1->ProgressBar1->Position(), 0);

  // On the stick: NTFS labelled ZORVANE, the image's files and nothing from before.
  EXPECT_EQ(stick.Probe("TYPE"), "ntfs");
  EXPECT_EQ(stick.Probe("LABEL"), "ZORVANE");
  ExpectImageFiles(image, stick.Volume().MountDir());
  EXPECT_FALSE(fs::exists(stick.Volume().MountDir() + "/stale.txt"));

  EXPECT_TRUE(Boots(stick, 120)) << "QEMU did not reach the test boot manager";

  // Boot code wiped: the stick no longer starts. Repair alone makes it start again.
  {
    const int disk = ::open(stick.Volume().Disk().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(disk, 0);
    const std::string zeros(440, '\0');
    ASSERT_EQ(::pwrite(disk, zeros.data(), zeros.size(), 0), 440);
    ::fsync(disk);
    ::close(disk);
  }
  EXPECT_FALSE(Boots(stick, 20));
  const qsizetype logged = Log().size();
  Click(Form1->Button4);
  const QStringList repair = Log().mid(logged);
  EXPECT_TRUE(e2e::LinesMatch(repair, {kBootable, kAnyLines, QStringLiteral("Completed!")}))
      << repair.join('\n').toStdString();
  EXPECT_GT(repair.size(), 2) << "the boot tool's lines come between";
  EXPECT_EQ(boxes.Seen().size(), 1u) << "Repair shows no box";
  EXPECT_TRUE(Boots(stick, 120)) << "QEMU did not reach the test boot manager after Repair";
}

// The call the commands end with: FlushFileBuffers on the volume handle "\\.\E:". Files written
// through the mounted file system sit in the system's cache until then (a sync afterwards still
// writes); after it, a sync has nothing left to write.
TEST_F(Commands, FlushingTheVolumeHandleLeavesNothingUnwritten) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', 64 * MiB, dos, sysfs);
  const std::string root = stick.Volume().Mount();
  const std::string syncAll = "sync && blockdev --flushbufs " + stick.Volume().Device() + " " + stick.Volume().Disk();
  auto writeFile = [&](const char* name) {
    std::ofstream(root + "/" + name, std::ios::binary) << std::string(4 * MiB, 'z');
  };

  writeFile("cached.bin");
  const Stick::Counters cached = stick.Stat();
  ASSERT_EQ(ztest::Run(syncAll), 0);
  EXPECT_GT(stick.Stat().writes, cached.writes) << "the data was not in the cache: this test shows nothing";

  writeFile("flushed.bin");
  const Stick::Counters before = stick.Stat();
  const HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(FlushFileBuffers(volume));
  CloseHandle(volume);
  const Stick::Counters after = stick.Stat();
  EXPECT_GT(after.writes, before.writes);
  EXPECT_GT(after.flushes, before.flushes);
  ASSERT_EQ(ztest::Run(syncAll), 0);
  EXPECT_EQ(stick.Stat().writes, after.writes);

  // A handle without write access may not flush, as on Windows.
  const HANDLE query = CreateFileW(u"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(query, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FlushFileBuffers(query));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(query);
}

// A volume whose cache cannot be written to the drive is no finished stick: the log says so
// before the command's last word.
TEST_F(Commands, AFlushThatCannotBeDoneIsSaidBeforeTheCommandEnds) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('G', 64 * MiB, dos, sysfs);
  OpenWindow();
  ChooseDrive('G');
  // The stick leaves after it was chosen: its letter no longer leads to a device.
  ASSERT_TRUE(fs::remove(fs::path(dos.Path()) / "g::"));
  BoxWatch boxes;
  Click(Form1->Button4);

  EXPECT_TRUE(boxes.Seen().empty());
  EXPECT_TRUE(e2e::LinesMatch(
      Log(), {kBootable, kAnyLines,
              QStringLiteral("Could not write the cached data of G: to the drive: The system cannot find the file "
                             "specified. Do not remove the drive before the system has written it."),
              QStringLiteral("Completed!")}))
      << Log().join('\n').toStdString();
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
  EXPECT_EQ(e2e::ReadFile(stick.Volume().MountDir() + "/mine.txt"), "the user's own file");
}

// The failures of the commands, one row each, on three sticks: E with TotalMB 3000 and less free,
// F with TotalMB 2999, G with room to spare.
enum class Button { Create, Repair };
enum class Image { Sample, Folder, Missing, NotUdf, Damaged };
struct FailureRow {
  const char* name;
  Button button;
  char drive;  // 0: none chosen
  bool ticked;
  Image image;
  bool noLibrary, noBoot;
  bool fileOpenOnDrive;     // the format finds the drive in use
  bool grabAtFormatStart;   // another opener takes the drive as the format starts
  QStringList lines;        // what the command adds to the log
  QString box;              // "" for none; a box of the framework's error handler when errorBox
  bool errorBox;
};

TEST_F(Commands, FailuresEndTheCommandAsTheyShould) {
  SampleImage image;
  ztest::TempDir files("zorvane-images");
  const std::string notUdf = files.Path() + "/not udf.iso", damaged = files.Path() + "/damaged.iso";
  {
    std::ofstream(notUdf) << std::string(1 << 20, 'x');
    const std::string whole = e2e::ReadFile(image.Iso());
    std::ofstream(damaged, std::ios::binary) << whole.substr(0, whole.size() - 1000000);  // the tail is cut
  }
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs), f('F', k2999, dos, sysfs), g('G', kRoomy, dos, sysfs);

  const QString kEmpty;
  const QStringList copied{kCopy1, kCopy2, kCopy3};
  const FailureRow rows[] = {
      {"no drive chosen, Create", Button::Create, 0, false, Image::Sample, false, false, false, false,
       {QStringLiteral("Choose your USB drive!")}, kEmpty, false},
      {"no drive chosen, Repair", Button::Repair, 0, false, Image::Sample, false, false, false, false, {},
       QStringLiteral("Choose your USB drive!"), false},
      {"TotalMB 2999", Button::Create, 'F', true, Image::Sample, false, false, false, false,
       {QStringLiteral("Your USB drive doesn't have minimum disk size, at least 3GB!")}, kEmpty, false},
      {"TotalMB 3000, FreeMB below 3000, not ticked", Button::Create, 'E', false, Image::Sample, false, false, false,
       false, {QStringLiteral("You need more disk space on your USB drive!")}, kEmpty, false},
      {"FreeMB below 3000, ticked: the space check passes", Button::Create, 'E', true, Image::Folder, false, false,
       false, false, {QStringLiteral("ISO file not loaded")}, kEmpty, false},
      {"a folder as image", Button::Create, 'G', false, Image::Folder, false, false, false, false,
       {QStringLiteral("ISO file not loaded")}, kEmpty, false},
      {"a missing file as image", Button::Create, 'G', false, Image::Missing, false, false, false, false,
       {QStringLiteral("ISO file not loaded")}, kEmpty, false},
      {"no 7-Zip library", Button::Create, 'G', false, Image::Sample, true, false, false, false, {},
       QStringLiteral("Error loading library 7z.dll."), true},
      // The image is opened before anything is written or copied.
      {"an image the UDF handler does not take", Button::Create, 'G', false, Image::NotUdf, false, false, false, false,
       {}, QStringLiteral("Incorrect function."), true},  // S_FALSE, the answer of Open
      {"a damaged image", Button::Create, 'G', false, Image::Damaged, false, false, false, false, copied,
       QStringLiteral("bootx64.efi"), true},
      {"boot folder missing, Create", Button::Create, 'G', false, Image::Sample, false, true, false, false,
       copied + QStringList{kBootable}, kDone, false},
      {"boot folder missing, Repair", Button::Repair, 'G', false, Image::Sample, false, true, false, false,
       {kBootable, QStringLiteral("Completed!")}, kEmpty, false},
      // In use, the stick keeps its layout and its file system; laid out, a failed format leaves it blank.
      {"the format raises", Button::Create, 'E', true, Image::Sample, false, false, true, false,
       QStringList{QStringLiteral("Starting Format USB Drive E:"),
                   QStringLiteral("USB Drive E: is in use: a volume of its disk (E:) is open, or mounted where it "
                                  "cannot be unmounted. Its layout is kept."),
                   QStringLiteral("E:\\ Checking Existing Drive Format"),
                   QStringLiteral("E:\\ Volume Label: STICK_E, File System: NTFS"),
                   QStringLiteral("Error: Drive In Use: E:\\")} +
           copied + QStringList{kBootable, kAnyLines},
       kDone, false},
      {"the format fails by its result", Button::Create, 'E', true, Image::Sample, false, false, false, true,
       {QStringLiteral("Starting Format USB Drive E:"), kAnyLines, QStringLiteral("E:\\ Starting to Format Drive"),
        kAnyLines, QStringLiteral("Format USB Failed")},
       kEmpty, false},
  };

  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    ztest::TempDir noLibraries("zorvane-nolib");
    std::optional<ztest::ScopedEnv> libraries;
    if (row.noLibrary) libraries.emplace("ZORVANE_SYSTEM_LIBRARY_DIRS", noLibraries.Path());
    PlaceInProgramFolder("boot", !row.noBoot);
    std::optional<std::ofstream> openFile;
    if (row.fileOpenOnDrive) {
      e.Volume().Unmount();  // wherever an earlier row's window mounted it
      openFile.emplace(e.Volume().Mount() + "/open while formatting.txt");
    }

    OpenWindow();
    if (row.drive) ChooseDrive(row.drive);
    switch (row.image) {
      case Image::Sample: TypeImage(image.Iso()); break;
      case Image::Folder: TypeImage(image.Tree()); break;
      case Image::Missing: TypeImage(files.Path() + "/gone.iso"); break;
      case Image::NotUdf: TypeImage(notUdf); break;
      case Image::Damaged: TypeImage(damaged); break;
    }
    SetTicked(row.ticked);
    const int32_t totalBefore = TotalMB, freeBefore = FreeMB;

    int grabbed = -1;
    auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
    const QMetaObject::Connection grab = QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
      if (row.grabAtFormatStart && grabbed < 0 && memo->toPlainText().trimmed().endsWith(QStringLiteral("Starting to Format Drive")))
        grabbed = ::open(e.Volume().Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    });
    BoxWatch boxes;
    Click(row.button == Button::Create ? Form1->Button2 : Form1->Button4);
    QObject::disconnect(grab);
    if (grabbed >= 0) ::close(grabbed);
    if (row.grabAtFormatStart) {
      EXPECT_GE(grabbed, 0) << "the drive could not be taken";
    }
    openFile.reset();

    EXPECT_TRUE(e2e::LinesMatch(Log(), row.lines)) << Log().join('\n').toStdString();
    if (row.box.isEmpty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].text.toStdString() << "\n" << boxes.Seen()[0].logAtBox.join("\n").toStdString();
    } else if (boxes.Seen().size() != 1u) {
      ADD_FAILURE() << boxes.Seen().size() << " boxes";
    } else {
      const SeenBox& box = boxes.Seen()[0];
      EXPECT_EQ(box.icon, row.errorBox ? QMessageBox::Critical : QMessageBox::NoIcon);
      EXPECT_EQ(box.caption, QStringLiteral("Zorvane Installer Maker"));
      if (row.image == Image::Damaged) {
        EXPECT_TRUE(box.text.contains(row.box)) << box.text.toStdString();
      } else {
        EXPECT_EQ(box.text, row.box);
      }
    }
    EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
    EXPECT_EQ(TotalMB, totalBefore);
    EXPECT_EQ(FreeMB, freeBefore);
  }
}

// The window stays live during the format's events and the boot tool's wait. What the user does
// there (another drive, another image, the box unticked, the buttons clicked again) must not send
// the running command elsewhere or start a second one.
TEST_F(Commands, InputDuringTheCommandNeitherRedirectsNorRestartsIt) {
  SampleImage first, second;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs), f('F', kRoomy, dos, sysfs);
  std::ofstream(f.Volume().Mount() + "/marker.txt") << "F stays as it is";
  const std::string fBootCode = e2e::ReadHead(f.Volume().Disk(), 512);
  // A file open on E: the format gives its first lines, then finds the drive in use.
  std::ofstream openOnE(e.Volume().Mount() + "/open.txt");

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
    ChooseDrive('F');
    TypeImage(second.Iso());
    SetTicked(false);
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
  openOnE.close();

  EXPECT_GT(meddled, 0) << "the window never handled messages during the command";
  // At least once inside the format's events, whose lines name the drive root.
  EXPECT_FALSE(whereMeddled.filter(QRegularExpression(QStringLiteral("^E:\\\\ "))).isEmpty())
      << whereMeddled.join('\n').toStdString();
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  const QStringList log = Log();
  EXPECT_TRUE(e2e::LinesMatch(log, {QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                                    QStringLiteral("Error: Drive In Use: E:\\"), kCopy1, kCopy2, kCopy3, kBootable,
                                    kAnyLines}))
      << log.join('\n').toStdString();
  EXPECT_EQ(log.count(kBootable), 1);
  EXPECT_EQ(log.count(QStringLiteral("Completed!")), 0);
  // The first image went to E; F kept its files and its boot code.
  ExpectImageFiles(first, e.Volume().MountDir());
  const std::string fRoot = f.Volume().MountDir();  // mounted there when the user chose F
  EXPECT_EQ(e2e::ReadFile(fRoot + "/marker.txt"), "F stays as it is");
  EXPECT_FALSE(fs::exists(fRoot + "/bootmgr"));
  EXPECT_TRUE(e2e::ReadHead(f.Volume().Disk(), 512) == fBootCode);
}

// Without a drive table of links, letters come from the volumes sysfs shows, and a letter stays
// with its volume. Disks that go or come while the command runs must not move it: the format, the
// copy and the boot tool all act on the volume the user chose.
TEST_F(Commands, TheCommandStaysOnItsVolumeWhileOtherDisksComeAndGo) {
  SampleImage image;
  ztest::FakeSysfs sysfs;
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
  // A file open on the chosen volume's mount: the format gives its first lines, then finds it in use.
  std::ofstream openFile(chosen->Mount() + "/open.txt");
  ChooseDrive(letter);
  TypeImage(image.Iso());
  SetTicked(true);

  std::unique_ptr<ztest::LoopVolume> arrived;
  bool changed = false;
  auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
  QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
    if (changed || !memo->toPlainText().contains(QStringLiteral("Checking Existing Drive Format"))) return;
    changed = true;
    // The first disk goes away, another one arrives.
    for (const std::string& name : {first->Name(), first->DiskName()}) fs::remove(sysfs.Root() + "/class/block/" + name);
    arrived = usbVolume(64 * MiB, "ARRIVED");
  });
  BoxWatch boxes;
  Click(Form1->Button2);
  openFile.close();

  ASSERT_TRUE(changed);
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  const QString root = QString(QChar(letter)) + QStringLiteral(":\\");
  const QStringList log = Log();
  EXPECT_TRUE(e2e::LinesMatch(log, {QStringLiteral("Starting Format USB Drive %1:").arg(QChar(letter)), kAnyLines,
                                    QStringLiteral("Error: Drive In Use: ") + root, kCopy1, kCopy2, kCopy3, kBootable,
                                    kAnyLines}))
      << log.join('\n').toStdString();
  // The boot tool names the device it wrote to.
  const QString bootLines = log.mid(log.indexOf(kBootable)).join('\n');
  EXPECT_TRUE(bootLines.contains(QString::fromStdString(chosen->Device()))) << bootLines.toStdString();
  EXPECT_FALSE(bootLines.contains(QString::fromStdString(first->Device() + " ")));
  ExpectImageFiles(image, chosen->MountDir());
  EXPECT_EQ(letterOf(*chosen), letter);
  EXPECT_TRUE(e2e::ReadHead(first->Disk(), 512) == firstHead);
  for (const auto* other : {first.get(), arrived.get()}) {
    std::string label;
    ztest::Run("blkid -p -o value -s LABEL " + other->Device(), &label);
    EXPECT_TRUE(label.rfind("FIRST", 0) == 0 || label.rfind("ARRIVED", 0) == 0) << label;
  }
}

// Closing the window during a command lets the command finish; the program ends right after.
class ClosingDuringCommand : public Commands {
 protected:
  void TearDown() override {
    Form1 = nullptr;  // Run freed it
    Commands::TearDown();
    Application->Initialize();
  }
};

TEST_F(ClosingDuringCommand, TheCommandFinishesAndThenTheProgramEnds) {
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs);
  std::ofstream openOnE(e.Volume().Mount() + "/open.txt");
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);

  bool closed = false;
  auto* closer = new QTimer(qApp);  // goes with the application
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (closed || !Form1) return;
    closed = true;
    Form1->Widget()->close();  // the close box
  });
  BoxWatch boxes;
  QTimer::singleShot(0, [&] {
    closer->start(0);
    Click(Form1->Button2);
    closer->stop();
  });
  Application->Run();
  openOnE.close();

  EXPECT_TRUE(closed);
  EXPECT_FALSE(Application->Initialized()) << "the program did not end";
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(boxes.Seen()[0].text, kDone);
  EXPECT_TRUE(e2e::LinesMatch(Below(boxes.Seen()[0].logAtBox, 3),
                              {QStringLiteral("Starting Format USB Drive E:"), kAnyLines, kCopy1, kCopy2, kCopy3,
                               kBootable, kAnyLines}));
  ExpectImageFiles(image, e.Volume().MountDir());
}

}  // namespace
