// Create and Repair end to end, through the real window under the offscreen platform, worked as
// a user works it: the drive chosen in the box, the image path typed, the box ticked, the button
// clicked, the message box answered. Underneath: the real format library (fmifs.so) on loop
// volumes shown as USB drives, the real 7-Zip library, the real boot tool, QEMU to boot the stick.
#include <fcntl.h>
#include <signal.h>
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

#include "app/usb_drives.h"
#include "app/zorvane_Src.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/spawn.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "platform/win/windows.h"
#include "tests/e2e/stick.h"
#include "tests/e2e/window_user.h"
#include "tests/support/old_bytes.h"
#include "tests/vcl/testing.h"

// fontconfig keeps its caches until the process ends (Qt never calls FcFini): not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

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

// The whole job on a used stick: full format, copy, boot record; then the boot code is wiped and
// Repair alone brings it back. The stick held old bytes everywhere under a file system of its own:
// afterwards no sector holds them, and every sector NTFS keeps nothing in is zero, as a full
// format leaves it; the boot partition's free clusters too.
TEST_F(Commands, CreateWithFormatMakesABootableStickAndRepairRestoresItsBootCode) {
  SampleImage image(256 * MiB);
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick('E', kJust3000, dos, sysfs);
  ztest::FillWithOldBytes(stick.Volume().Device());
  ASSERT_EQ(ztest::Run("mkntfs -Q -F -q -L STICK_E " + stick.Volume().Device()), 0);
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
  std::printf("Create with a full format of %llu MiB took %.1f s and wrote %llu MiB\n",
              static_cast<unsigned long long>(kJust3000 / MiB), seconds,
              static_cast<unsigned long long>((stick.Stat().bytesWritten - before.bytesWritten) / MiB));

  // Told it is done, the device had everything: flushed during the command, and nothing more
  // reaches it when the whole system is synced afterwards (before the test reads anything back,
  // which updates access times).
  ASSERT_TRUE(atBox);
  EXPECT_GT(atBox->flushes, before.flushes);
  // Each sector once: the volume's structures, the image's files and zeros over the rest, and the
  // boot partition, after the capacity check's own writes; a full format's zeros under the files
  // would add the image's size again.
  EXPECT_LE(atBox->bytesWritten - before.bytesWritten, (kJust3000 + MiB) * 102 / 100 + e2e::CheckWrites(kJust3000 + MiB));
  ASSERT_EQ(ztest::Run("sync && blockdev --flushbufs " + stick.Volume().Device() + " " + stick.Volume().Disk()), 0);
  EXPECT_EQ(stick.Stat().writes, atBox->writes);

  ASSERT_EQ(boxes.Seen().size(), 1u);
  const SeenBox& box = boxes.Seen()[0];
  EXPECT_EQ(box.text, kDone);
  // Below it, what to do next: the drive as its box names it, the PCs it starts on, that it may go.
  const QString drive = vcl::ToQ(DriveCaption(u'E'));
  EXPECT_TRUE(drive.startsWith(QStringLiteral("E:  ")) && drive.endsWith(QStringLiteral(" GB)"))) << drive.toStdString();
  EXPECT_EQ(box.details,
            QStringLiteral("USB Drive ") + drive +
                QStringLiteral(" is ready. It starts on legacy BIOS PCs and on UEFI PCs with Secure Boot on or off.\n\n"
                               "Everything is written to the stick: you can remove it now. To install Windows, start "
                               "the PC from it (at power-on a key such as F12, F11 or Esc usually opens the boot menu)."));
  EXPECT_EQ(box.caption, QStringLiteral("Zorvane Installer Maker"));
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  const QStringList log = Log();
  EXPECT_EQ(Below(box.logAtBox, 3), log) << "the box is the command's last step";
  // The stick is laid out anew first: the format finds partition 1 blank.
  EXPECT_TRUE(e2e::LinesMatch(log, e2e::CheckedLines("E:", kJust3000 + MiB) +
                                        QStringList{QStringLiteral("Starting Format USB Drive E:"),
                                    QStringLiteral("Partitioning USB Drive E: (a new MBR, E: 2936 MB from 1 MiB, a "
                                                   "boot partition of 64 MB at the end)"),
                                    kAnyLines, QStringLiteral("USB Drive E: is now partition 1 of its disk"),
                                    QStringLiteral("E:\\ Appears to be Unformatted or No Drive"),
                                    QStringLiteral("E:\\ Starting to Format Drive"), kAnyLines,
                                    QStringLiteral("E:\\ Checking New Drive Format"),
                                    QStringLiteral("E:\\ Volume Label: ZORVANE, File System: NTFS"), kAnyLines,
                                    kCopy1, kCopy2, kCopy3, kAnyLines, kBootable, kAnyLines}))
      << log.join('\n').toStdString();
  // A quick format's lines, the zeros of the file table's space, the copy, the zeros of the rest.
  const qsizetype space = log.indexOf(kCopy1) - 2;
  ASSERT_GT(space, 0);
  EXPECT_TRUE(log[space].startsWith(QStringLiteral("E:\\ New Volume Space: "))) << log[space].toStdString();
  const QRegularExpression zone(QStringLiteral("^Writing zeros over the space USB Drive E: keeps for its file table "
                                               "\\([1-9][0-9]* MB\\)$"));
  const QRegularExpression rest(QStringLiteral("^Writing zeros over the free space of USB Drive E: \\([1-9][0-9]* MB\\)$"));
  EXPECT_TRUE(zone.match(log[space + 1]).hasMatch()) << log[space + 1].toStdString();
  EXPECT_TRUE(rest.match(log[log.indexOf(kCopy3) + 1]).hasMatch()) << log[log.indexOf(kCopy3) + 1].toStdString();
  EXPECT_EQ(log.indexOf(kCopy3) + 2, log.indexOf(kBootable));
  EXPECT_GT(log.size() - 1, log.indexOf(kBootable)) << "the boot tool's lines follow";
  EXPECT_EQ(Form1->ProgressBar1->Position(), 0);

  // On the stick: NTFS labelled ZORVANE, the image's files and nothing from before.
  EXPECT_EQ(stick.Probe("TYPE"), "ntfs");
  EXPECT_EQ(stick.Probe("LABEL"), "ZORVANE");
  ExpectImageFiles(image, stick.Volume().MountDir());
  EXPECT_FALSE(fs::exists(stick.Volume().MountDir() + "/stale.txt"));
  stick.Volume().Unmount();
  const ztest::OldSectors old = ztest::FindOldSectors(stick.Volume().Device());
  EXPECT_EQ(old.count, 0u) << "sectors never written, the first " << (old.first.empty() ? 0 : old.first[0]);
  const ztest::FreeSpace ntfs = ztest::NtfsFreeSpace(stick.Volume().Device());
  EXPECT_GT(ntfs.freeClusters * ntfs.clusterBytes, 2000 * MiB);
  EXPECT_EQ(ntfs.nonZeroFreeClusters, 0u);
  EXPECT_EQ(ntfs.nonZeroTailSectors, 0u);
  EXPECT_TRUE(ntfs.backupBootSectorIsBootSector);
  const ztest::FreeSpace boot = ztest::FatFreeSpace(stick.Volume().Disk() + "p2");
  EXPECT_GT(boot.freeClusters * boot.clusterBytes, 32 * MiB);
  EXPECT_EQ(boot.nonZeroFreeClusters, 0u);
  EXPECT_EQ(boot.nonZeroTailSectors, 0u);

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

// A stick that leaves after it was chosen is no finished stick: the command says it is not ready,
// naming the step that found it gone, and never "Completed!". With a boot tool that succeeds (a
// stand-in that writes nothing), the flush is that step, and its advice is true to the case: the
// data has nowhere to go, so it is lost, not waiting in a cache.
TEST_F(Commands, AStickThatLeavesIsNeverReportedReady) {
  ztest::TempDir standIn("zorvane-boot");
  {
    std::ofstream tool(standIn.Path() + "/bootsect");
    tool << "#!/bin/sh\necho 'stand-in boot tool: nothing written'\nexit 0\n";
  }
  ASSERT_EQ(::chmod((standIn.Path() + "/bootsect").c_str(), 0755), 0);
  struct Row {
    const char* name;
    bool realBootTool;
    QStringList lines;
    QString box;
  };
  const Row rows[] = {
      {"the boot tool finds no volume", true,
       {kBootable, QStringLiteral("G: was not made bootable: there is no volume with this letter. Nothing was written."),
        QStringLiteral("The USB drive G: is NOT ready: Making G: bootable failed.")},
       QStringLiteral("Making G: bootable failed: the boot tool ended with exit code 1; its lines in the log say why.")},
      {"the flush finds no volume", false,
       {kBootable, QStringLiteral("stand-in boot tool: nothing written"),
        QStringLiteral("Could not write the cached data of G: to the drive: The system cannot find the file "
                       "specified. Data written to it is lost: make the drive again."),
        QStringLiteral("The USB drive G: is NOT ready: Writing the data to G: failed.")},
       QStringLiteral("Writing the data to G: failed: The system cannot find the file specified. Data written to it "
                      "is lost: make the drive again.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ztest::DosDevices dos;
    ztest::FakeSysfs sysfs;
    Stick stick('G', 64 * MiB, dos, sysfs);
    const fs::path boot = fs::path(ProgramFolder()) / "boot";
    fs::remove(boot);
    fs::create_symlink(row.realBootTool ? fs::path(ZORVANE_PROGRAM_DIR) / "boot" : fs::path(standIn.Path()), boot);
    OpenWindow();
    ChooseDrive('G');
    // The stick leaves after it was chosen: its letter no longer leads to a device.
    ASSERT_TRUE(fs::remove(fs::path(dos.Path()) / "g::"));
    BoxWatch boxes;
    Click(Form1->Button4);

    EXPECT_TRUE(e2e::LinesMatch(Log(), row.lines)) << Log().join('\n').toStdString();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Seen()[0].text, row.box);
    // Below the cause, what to try.
    EXPECT_EQ(boxes.Seen()[0].details,
              QStringLiteral("What to try: read the log's last lines for the cause. Then plug the stick in again (into "
                             "another USB port if you can) and start again, with the format box ticked. If it fails "
                             "again, use another stick."));
    // Its claim on the disk went with the command, though the letter no longer leads there.
    EXPECT_EQ(ztest::Run("flock --exclusive --nonblock " + stick.Volume().Disk() + " true"), 0)
        << "the disk is still claimed";
    CloseWindow();
  }
  PlaceInProgramFolder("boot", true);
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

// The failures of the commands, one row each, on sticks of their own: E with TotalMB 3000 and less
// free, F with TotalMB 2999, G with room to spare, H too small even laid out anew.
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
  bool refusal = false;     // a warning box holding these words, its text the log's last line
};

// Every failing command ends the same way: the log and the box the row says, the bar back at
// zero, the summary read again, and nothing copied onto E's old file system.
class CommandFailures : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    std::ofstream(notUdf_) << std::string(1 << 20, 'x');
    const std::string whole = ztest::ReadWhole(image_.Iso());
    std::ofstream(damaged_, std::ios::binary) << whole.substr(0, whole.size() - 1000000);  // the tail is cut
  }

  // Stick E, which every row checks for a copy, and the row's own.
  void AddSticks(std::initializer_list<std::pair<char, uint64_t>> others) {
    sticks_.push_back(std::make_unique<Stick>('E', kJust3000, dos_, sysfs_));
    for (const auto& [letter, bytes] : others) sticks_.push_back(std::make_unique<Stick>(letter, bytes, dos_, sysfs_));
  }
  Stick& E() { return *sticks_.front(); }

  void RunAndExpect(const FailureRow& row) {
    SCOPED_TRACE(row.name);
    ztest::TempDir noLibraries("zorvane-nolib");
    std::optional<ztest::ScopedEnv> libraries;
    if (row.noLibrary) libraries.emplace("ZORVANE_SYSTEM_LIBRARY_DIRS", noLibraries.Path());
    PlaceInProgramFolder("boot", !row.noBoot);
    std::optional<std::ofstream> openFile;
    if (row.fileOpenOnDrive) {
      E().Volume().Unmount();  // wherever an earlier row's window mounted it
      openFile.emplace(E().Volume().Mount() + "/open while formatting.txt");
    }

    OpenWindow();
    if (row.drive) ChooseDrive(row.drive);
    switch (row.image) {
      case Image::Sample: TypeImage(image_.Iso()); break;
      case Image::Folder: TypeImage(image_.Tree()); break;
      case Image::Missing: TypeImage(files_.Path() + "/gone.iso"); break;
      case Image::NotUdf: TypeImage(notUdf_); break;
      case Image::Damaged: TypeImage(damaged_); break;
    }
    SetTicked(row.ticked);
    const int32_t totalBefore = TotalMB, freeBefore = FreeMB;

    int grabbed = -1;
    auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
    const QMetaObject::Connection grab = QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
      if (row.grabAtFormatStart && grabbed < 0 && memo->toPlainText().trimmed().endsWith(QStringLiteral("Starting to Format Drive")))
        grabbed = ::open(E().Volume().Device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    });
    BoxWatch boxes;
    Click(row.button == Button::Create ? Form1->Button2 : Form1->Button4);
    QObject::disconnect(grab);
    if (grabbed >= 0) ::close(grabbed);
    if (row.grabAtFormatStart) {
      EXPECT_GE(grabbed, 0) << "the drive could not be taken";
    }
    openFile.reset();
    ExpectEnded(row, boxes, totalBefore, freeBefore);
  }

  // The log and the box the row says, the bar back at zero, the summary read again (or, with no
  // drive chosen, the sizes as they were), nothing copied onto E.
  void ExpectEnded(const FailureRow& row, const BoxWatch& boxes, int32_t totalBefore, int32_t freeBefore) {
    EXPECT_TRUE(e2e::LinesMatch(Log(), row.lines)) << Log().join('\n').toStdString();
    if (row.box.isEmpty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].text.toStdString() << "\n" << boxes.Seen()[0].logAtBox.join("\n").toStdString();
    } else if (boxes.Seen().size() != 1u) {
      ADD_FAILURE() << boxes.Seen().size() << " boxes";
    } else {
      const SeenBox& box = boxes.Seen()[0];
      EXPECT_EQ(box.icon, row.errorBox  ? QMessageBox::Critical
                          : row.refusal ? QMessageBox::Warning
                                        : QMessageBox::NoIcon);
      EXPECT_EQ(box.caption, QStringLiteral("Zorvane Installer Maker"));
      if (row.refusal) {
        EXPECT_TRUE(box.text.contains(row.box)) << box.text.toStdString();
        EXPECT_EQ(Log().value(Log().size() - 1), box.text);
      } else if (row.errorBox && !row.noLibrary) {
        EXPECT_TRUE(box.text.contains(row.box)) << box.text.toStdString();
      } else {
        EXPECT_EQ(box.text, row.box);
      }
    }
    EXPECT_EQ(Form1->ProgressBar1->Position(), 0);
    if (row.drive) {
      // The summary is read again after the command: the caption and the sizes come from one reading.
      EXPECT_TRUE(vcl::ToQ(Form1->Label3->Caption())
                      .endsWith(QStringLiteral(" Total: %1 MB Free: %2 MB").arg(TotalMB).arg(FreeMB)))
          << vcl::ToQ(Form1->Label3->Caption()).toStdString();
    } else {
      EXPECT_EQ(TotalMB, totalBefore);
      EXPECT_EQ(FreeMB, freeBefore);
    }
    EXPECT_FALSE(fs::exists(E().Volume().MountDir() + "/bootmgr")) << "copied onto the old file system";
  }

  SampleImage image_;
  ztest::TempDir files_{"zorvane-images"};
  const std::string notUdf_ = files_.Path() + "/not udf.iso", damaged_ = files_.Path() + "/damaged.iso";
  ztest::DosDevices dos_;
  ztest::FakeSysfs sysfs_;
  std::vector<std::unique_ptr<Stick>> sticks_;
};

TEST_F(CommandFailures, WithoutADriveChosenTheCommandAsksForOne) {
  AddSticks({});
  const FailureRow rows[] = {
      {"no drive chosen, Create", Button::Create, 0, false, Image::Sample, false, false, false, false,
       {QStringLiteral("Choose your USB drive!")}, {}, false},
      {"no drive chosen, Repair", Button::Repair, 0, false, Image::Sample, false, false, false, false, {},
       QStringLiteral("Choose your USB drive!"), false},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

TEST_F(CommandFailures, AStickTooSmallOrTooFullIsRefusedByItsSizes) {
  // H is really too small: laid out anew, all of its 2999 MiB would still be too few.
  AddSticks({{'F', k2999}, {'H', k2999 - 2 * MiB}});
  const FailureRow rows[] = {
      {"TotalMB 2999", Button::Create, 'F', false, Image::Sample, false, false, false, false,
       {QStringLiteral("Your USB drive doesn't have minimum disk size, at least 3GB!")}, {}, false},
      // Ticked, the stick is laid out anew: its own size counts, not its old volume's.
      {"a stick of 2999 MiB, ticked", Button::Create, 'H', true, Image::Sample, false, false, false, false,
       {QStringLiteral("Your USB drive doesn't have minimum disk size, at least 3GB!")}, {}, false},
      {"TotalMB 3000, FreeMB below 3000, not ticked", Button::Create, 'E', false, Image::Sample, false, false, false,
       false, {QStringLiteral("You need more disk space on your USB drive!")}, {}, false},
      {"FreeMB below 3000, ticked: the space check passes", Button::Create, 'E', true, Image::Folder, false, false,
       false, false, {QStringLiteral("ISO file not loaded")}, {}, false},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

TEST_F(CommandFailures, AnImageThatIsNoFileIsNotLoaded) {
  AddSticks({{'G', kRoomy}});
  const FailureRow rows[] = {
      {"a folder as image", Button::Create, 'G', false, Image::Folder, false, false, false, false,
       {QStringLiteral("ISO file not loaded")}, {}, false},
      {"a missing file as image", Button::Create, 'G', false, Image::Missing, false, false, false, false,
       {QStringLiteral("ISO file not loaded")}, {}, false},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

// The image is judged before anything is written, in words that name it.
TEST_F(CommandFailures, AnImageThatCannotBeReadEndsInAnErrorBoxBeforeAnythingIsWritten) {
  AddSticks({{'G', kRoomy}});
  const FailureRow rows[] = {
      {"no 7-Zip library", Button::Create, 'G', false, Image::Sample, true, false, false, false, {},
       QStringLiteral("Error loading library 7z.dll."), true},
      {"an image the UDF handler does not take", Button::Create, 'G', false, Image::NotUdf, false, false, false, false,
       {}, QStringLiteral("has no UDF file system"), true},
      {"a damaged image", Button::Create, 'G', false, Image::Damaged, false, false, false, false, {},
       QStringLiteral("is cut short"), true},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

// What the boot tool needs is asked before anything is written.
TEST_F(CommandFailures, AMissingBootToolIsFoundBeforeAnythingIsWritten) {
  AddSticks({{'G', kRoomy}});
  const FailureRow rows[] = {
      {"boot folder missing, Create", Button::Create, 'G', false, Image::Sample, false, true, false, false,
       {kAnyLines}, QStringLiteral("cannot be started: "), false, true},
      {"boot folder missing, Repair", Button::Repair, 'G', false, Image::Sample, false, true, false, false,
       {kBootable, QStringLiteral("The USB drive G: is NOT ready: Making G: bootable failed.")},
       QStringLiteral("Making G: bootable failed: the boot tool "), true},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

// A format that did not happen stops the command: nothing goes onto the old file system.
TEST_F(CommandFailures, AFormatThatFailsStopsTheCommand) {
  AddSticks({});
  const FailureRow rows[] = {
      {"the format raises", Button::Create, 'E', true, Image::Sample, false, false, true, false,
       QStringList{QStringLiteral("The capacity of USB Drive E: cannot be checked: it is in use."),
                   QStringLiteral("Starting Format USB Drive E:"),
                   QStringLiteral("USB Drive E: is in use: a volume of its disk (E:) is open, or mounted where it "
                                  "cannot be unmounted. Its layout is kept."),
                   QStringLiteral("E:\\ Checking Existing Drive Format"),
                   QStringLiteral("E:\\ Volume Label: STICK_E, File System: NTFS"),
                   QStringLiteral("Error: Drive In Use: E:\\"),
                   QStringLiteral("The USB drive E: is NOT ready: Formatting E: failed.")},
       QStringLiteral("Formatting E: failed: Drive In Use: E:\\"), true},
      // Laid out anew, a failed format leaves the stick blank: last.
      {"the format fails by its result", Button::Create, 'E', true, Image::Sample, false, false, false, true,
       e2e::CheckedLines("E:", kJust3000 + MiB) +
           QStringList{QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                       QStringLiteral("E:\\ Starting to Format Drive"), kAnyLines, QStringLiteral("Format USB Failed"),
        QStringLiteral("The USB drive E: is NOT ready: Formatting E: failed.")},
       QStringLiteral("Formatting E: failed: "), true},
  };
  for (const FailureRow& row : rows) RunAndExpect(row);
}

std::string Fingerprint(Stick& stick) {
  return e2e::ImageFingerprint(stick.Volume().Image(), stick.Volume().Device() + " " + stick.Volume().Disk());
}

// Failures after the checks, one row each, through the real window: none ends in "Task
// completed"; each says what failed and, past the image, that the stick is not ready; an image
// that cannot be used leaves the stick exactly as it was.
enum class Trouble {
  None, StoreFillsUp, StoreFillsUpUnderTheZeros, Vanishes, NotUdf, Truncated, FileOpen, Claimed, WholeDisk
};
struct TruthRow {
  const char* name;
  Button button;
  bool ticked;
  Trouble trouble;
  QStringList lines;   // the command's lines
  QString box;         // words of the one error box; "" for no box
  bool untouched;      // the stick byte-identical to before
};

// Another instance of the program: a process of its own that holds the claim on the whole disk
// while it lives.
class ClaimHolder {
 public:
  explicit ClaimHolder(const std::string& disk) {
    win::SpawnRequest request;
    request.program = "/usr/bin/flock";
    // --close: only flock itself holds the lock, not the sleep it starts.
    request.argv = {"flock", "--exclusive", "--close", disk, "sleep", "600"};
    pid_ = win::Spawn(request);
    EXPECT_GT(pid_, 0);
    for (int i = 0; pid_ > 0 && i < 500 && ztest::Run("flock --exclusive --nonblock " + disk + " true") == 0; ++i)
      ::usleep(10000);
  }
  ~ClaimHolder() {
    if (pid_ <= 0) return;
    // The sleep flock started goes too, by its pid, then flock.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (pid_t child; children >> child;) ::kill(child, SIGTERM);
    ::kill(pid_, SIGTERM);
    win::WaitForExit(pid_);
  }
  ClaimHolder(const ClaimHolder&) = delete;
  ClaimHolder& operator=(const ClaimHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

// Stick E as a trouble wants it, in a drive table and a sysfs of its own.
struct TroubledStick {
  explicit TroubledStick(Trouble trouble) {
    if (trouble == Trouble::StoreFillsUp || trouble == Trouble::StoreFillsUpUnderTheZeros) {
      // Under the zeros: room for the format, the zeros of the file table's space (an eighth of
      // the volume) and the copy, not for the rest.
      const bool underZeros = trouble == Trouble::StoreFillsUpUnderTheZeros;
      small.emplace(underZeros ? 768 * MiB : 256 * MiB);
      ztest::LoopVolumeOptions options;
      options.size = (underZeros ? kJust3000 : kRoomy) + MiB;
      options.fsType = "ntfs";
      options.label = "STICK_E";
      options.partitioned = true;
      options.imageFolder = small->Path();
      AddWholeDisk(options);
    } else if (trouble == Trouble::WholeDisk) {
      // No partition table: there is no room for boot code, and the boot tool says so.
      ztest::LoopVolumeOptions options;
      options.size = kRoomy;
      options.fsType = "ntfs";
      options.label = "STICK_E";
      AddWholeDisk(options);
    } else {
      stick = std::make_unique<Stick>('E', trouble == Trouble::Vanishes ? kRoomy : kJust3000, dos, sysfs);
    }
  }
  ztest::LoopVolume& Volume() { return stick ? stick->Volume() : *wholeDisk; }

  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  std::optional<e2e::SmallTmpfs> small;
  std::unique_ptr<Stick> stick;
  std::unique_ptr<ztest::LoopVolume> wholeDisk;

 private:
  void AddWholeDisk(const ztest::LoopVolumeOptions& options) {
    wholeDisk = std::make_unique<ztest::LoopVolume>(options);
    dos.Add('E', *wholeDisk);
    sysfs.Add(*wholeDisk, ztest::Bus::Usb, true);
  }
};

class TroubledCommands : public Commands {
 protected:
  const QString notReady_ = QStringLiteral("The USB drive E: is NOT ready: ");
  const QStringList copied_{kCopy1, kCopy2, kCopy3};

  // Runs the row's command on a stick E made for its trouble, and checks how it ended.
  void RunAndExpect(const TruthRow& row) {
    SCOPED_TRACE(row.name);
    TroubledStick troubled(row.trouble);
    ztest::LoopVolume& volume = troubled.Volume();
    std::optional<std::ofstream> openFile;
    if (row.trouble == Trouble::FileOpen) openFile.emplace(volume.Mount() + "/open.txt");
    std::optional<ClaimHolder> holder;
    if (row.trouble == Trouble::Claimed) holder.emplace(volume.Disk());
    if (row.trouble == Trouble::StoreFillsUp) troubled.small->Fill(256 * 1024);
    if (row.trouble == Trouble::StoreFillsUpUnderTheZeros) troubled.small->Fill(512 * MiB);
    const std::string before = troubled.stick && row.untouched ? Fingerprint(*troubled.stick) : std::string();

    OpenWindow();
    ChooseDrive('E');
    TypeImage(row.trouble == Trouble::NotUdf ? linuxShaped_ : row.trouble == Trouble::Truncated ? cut_ : image_.Iso());
    SetTicked(row.ticked);
    // The medium goes as the copy starts: the device is still there, with nothing behind it.
    bool vanished = false;
    auto* memo = qobject_cast<QPlainTextEdit*>(Form1->Memo1->Widget());
    const QMetaObject::Connection vanish = QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
      if (row.trouble != Trouble::Vanishes || vanished || !memo->toPlainText().contains(kCopy3)) return;
      vanished = true;
      EXPECT_EQ(::truncate(volume.Image().c_str(), 0), 0);
      EXPECT_EQ(ztest::Run("losetup --set-capacity " + volume.Disk()), 0);
    });
    BoxWatch boxes;
    Click(row.button == Button::Create ? Form1->Button2 : Form1->Button4);
    QObject::disconnect(vanish);
    EXPECT_EQ(vanished, row.trouble == Trouble::Vanishes);
    openFile.reset();
    holder.reset();
    ExpectEnded(row, boxes, volume);
    if (row.untouched) {
      EXPECT_EQ(Fingerprint(*troubled.stick), before) << "the stick was written to";
    }
    CloseWindow();
  }

  // The row's lines and box, and never "Task completed"; nothing copied where the trouble comes
  // before the copy; the command's claim on the disk ended with it.
  void ExpectEnded(const TruthRow& row, const BoxWatch& boxes, ztest::LoopVolume& volume) {
    QStringList log = Log();
    // The last line's words after "is NOT ready: " depend on which step met the full store first.
    QStringList expected = row.lines;
    if (!expected.isEmpty() && expected.back().endsWith(QLatin1Char('*'))) {
      expected.back().chop(1);
      ASSERT_FALSE(log.isEmpty());
      EXPECT_TRUE(log.back().startsWith(expected.back())) << log.join('\n').toStdString();
      log.removeLast();
      expected.removeLast();
      expected << kAnyLines;
    }
    EXPECT_TRUE(e2e::LinesMatch(log, expected)) << Log().join('\n').toStdString();
    for (const SeenBox& box : boxes.Seen()) EXPECT_NE(box.text, kDone);
    if (row.box.isEmpty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Seen()[0].text.toStdString();
    } else if (boxes.Seen().size() != 1u) {
      ADD_FAILURE() << boxes.Seen().size() << " boxes";
    } else {
      EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
      EXPECT_TRUE(boxes.Seen()[0].text.contains(row.box)) << boxes.Seen()[0].text.toStdString();
    }
    if (row.trouble != Trouble::StoreFillsUp && row.trouble != Trouble::StoreFillsUpUnderTheZeros &&
        row.trouble != Trouble::Vanishes) {
      EXPECT_FALSE(fs::exists(volume.MountDir() + "/bootmgr")) << "copied onto the stick";
    }
    EXPECT_EQ(ztest::Run("flock --exclusive --nonblock " + volume.Disk() + " true"), 0)
        << "the disk is still claimed";
  }

  // Images the UDF handler cannot use: one with no UDF file system, one cut short.
  void MakeUnusableImages() {
    ASSERT_EQ(ztest::Run("genisoimage -quiet -J -R -o '" + linuxShaped_ + "' '" + image_.Tree() + "'"), 0);
    const std::string whole = ztest::ReadWhole(image_.Iso());
    std::ofstream(cut_, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  }

  SampleImage image_;
  ztest::TempDir files_{"zorvane-images"};
  const std::string linuxShaped_ = files_.Path() + "/linux shaped.iso", cut_ = files_.Path() + "/cut.iso";
};

TEST_F(TroubledCommands, AStickWhoseStoreFillsUpIsNotReady) {
  const TruthRow rows[] = {
      {"the stick's backing store fills up during the copy", Button::Create, false, Trouble::StoreFillsUp,
       copied_ + QStringList{kAnyLines, notReady_ + QStringLiteral("*")}, QStringLiteral(" failed: "), false},
      {"the stick's backing store fills up under the zeros after the copy", Button::Create, true,
       Trouble::StoreFillsUpUnderTheZeros,
       e2e::CheckedLines("E:", kJust3000 + MiB) +
           QStringList{QStringLiteral("Starting Format USB Drive E:"), kAnyLines, kCopy1, kCopy2, kCopy3, kAnyLines,
                       notReady_ + QStringLiteral("Zeroing the free space of E: failed.")},
       QStringLiteral("Zeroing the free space of E: failed: writing zeros failed: "), false},
  };
  for (const TruthRow& row : rows) RunAndExpect(row);
}

TEST_F(TroubledCommands, AStickThatLosesItsMediumAsTheCopyStartsIsNotReady) {
  RunAndExpect({"the stick loses its medium as the copy starts", Button::Create, false, Trouble::Vanishes,
                copied_ + QStringList{kAnyLines, notReady_ + QStringLiteral("*")}, QStringLiteral(" failed: "), false});
}

TEST_F(TroubledCommands, AnImageThatCannotBeUsedLeavesTheStickAsItWas) {
  MakeUnusableImages();
  const TruthRow rows[] = {
      {"an image with no UDF file system, format ticked", Button::Create, true, Trouble::NotUdf, {},
       QStringLiteral("\"%1\" cannot be used: it has no UDF file system").arg(QString::fromStdString(linuxShaped_)),
       true},
      {"a truncated image, format ticked", Button::Create, true, Trouble::Truncated, {},
       QStringLiteral("\"%1\" cannot be used: \"%1\" is cut short").arg(QString::fromStdString(cut_)), true},
  };
  for (const TruthRow& row : rows) RunAndExpect(row);
}

TEST_F(TroubledCommands, AFileOpenOnTheVolumeFailsTheFormat) {
  RunAndExpect({"a file open on the volume, format ticked", Button::Create, true, Trouble::FileOpen,
                {QStringLiteral("The capacity of USB Drive E: cannot be checked: it is in use."),
                 QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                 QStringLiteral("Error: Drive In Use: E:\\"), notReady_ + QStringLiteral("Formatting E: failed.")},
                QStringLiteral("Formatting E: failed: Drive In Use: E:\\"), false});
}

TEST_F(TroubledCommands, AStickAnotherInstanceHoldsIsLeftAlone) {
  const QString inUse = QStringLiteral(
      "The USB drive E: is in use by another program (another copy of this one, or a tool writing to it). "
      "Nothing was changed; try again once it has finished.");
  const TruthRow rows[] = {
      {"another instance holds the stick, Create", Button::Create, true, Trouble::Claimed, {inUse}, {}, true},
      {"another instance holds the stick, Repair", Button::Repair, false, Trouble::Claimed, {inUse}, {}, true},
  };
  for (const TruthRow& row : rows) RunAndExpect(row);
}

TEST_F(TroubledCommands, RepairWhereTheBootToolRefusesIsNotReady) {
  RunAndExpect({"Repair where the boot tool refuses", Button::Repair, false, Trouble::WholeDisk,
                {kBootable, kAnyLines, notReady_ + QStringLiteral("Making E: bootable failed.")},
                QStringLiteral("Making E: bootable failed: the boot tool ended with exit code 1"), false});
}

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

// Closing the window while the full format's zeros are written asks whether to stop; Yes stops
// the zeros at their next write, and the command ends without the final box; the window stays,
// with the stop the log's last line, until 退出 ends the program.
class ClosingDuringCommand : public Commands, public ::testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    Form1 = nullptr;  // Run freed it
    Commands::TearDown();
    Application->Initialize();
  }
};

TEST_P(ClosingDuringCommand, AStopWhileTheZerosAreWrittenEndsTheCommandAndTheWindowStays) {
  const QString zeroing = QString::fromUtf8(GetParam());
  SampleImage image;
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick e('E', kJust3000, dos, sysfs);
  OpenWindow();
  ChooseDrive('E');
  TypeImage(image.Iso());
  SetTicked(true);

  bool closed = false;
  auto* closer = new QTimer(qApp);  // goes with the application
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (closed || !Form1 || QApplication::activeModalWidget() || Form1->ProgressBar1->Position() < 1) return;
    if (Log().isEmpty() || !Log().back().startsWith(zeroing)) return;
    closed = true;
    Form1->Widget()->close();  // the close box, while the zeros are written
  });
  QStringList questions;
  auto* answer = new QTimer(qApp);
  QObject::connect(answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    questions << box->text();
    if (auto* yes = box->button(QMessageBox::Yes)) yes->click();
    else box->close();
  });
  answer->start(5);
  QStringList logAtReturn;
  bool endedByCommand = true;
  qsizetype questionsAtExit = -1;
  QTimer::singleShot(0, [&] {
    closer->start(0);
    Click(Form1->Button2);
    closer->stop();
    logAtReturn = Log();
    endedByCommand = Application->Terminated();
    questionsAtExit = questions.size();
    Click(Form1->Button3);  // 退出, with no command running: nothing is asked
  });
  Application->Run();

  EXPECT_TRUE(closed);
  EXPECT_FALSE(endedByCommand) << "the stop ended the program";
  EXPECT_FALSE(Application->Initialized()) << "退出 did not end the program";
  EXPECT_EQ(questionsAtExit, questions.size()) << "退出 asked after the command";
  // The question before erasing, answered yes; then the one whether to stop.
  ASSERT_EQ(questions.size(), 2) << questions.join('\n').toStdString();
  EXPECT_TRUE(questions[0].contains(QStringLiteral("Everything on it will be erased")));
  EXPECT_TRUE(questions[1].contains(QStringLiteral("Stop now?")));
  ASSERT_GE(logAtReturn.size(), 3) << logAtReturn.join('\n').toStdString();
  EXPECT_TRUE(e2e::LinesMatch(logAtReturn, e2e::CheckedLines("E:", kJust3000 + MiB) +
                                                QStringList{QStringLiteral("Starting Format USB Drive E:"), kAnyLines,
                                                            QStringLiteral("Stopped: the USB drive is incomplete and must be made again.")}))
      << logAtReturn.join('\n').toStdString();
  EXPECT_TRUE(logAtReturn[logAtReturn.size() - 2].startsWith(zeroing)) << logAtReturn.join('\n').toStdString();
  EXPECT_FALSE(logAtReturn.contains(kBootable));
  EXPECT_EQ(logAtReturn.contains(kCopy1), zeroing.contains(QStringLiteral("free space")));
}

INSTANTIATE_TEST_SUITE_P(Zeros, ClosingDuringCommand,
                         ::testing::Values("Writing zeros over the space USB Drive E: keeps for its file table",
                                           "Writing zeros over the free space of USB Drive E:"),
                         [](const auto& info) { return info.index == 0 ? "BeforeTheCopy" : "AfterTheCopy"; });

}  // namespace
