// The whole job on a used stick: full format, copy, boot record; then the boot code is wiped and
// Repair alone brings it back. The stick held old bytes everywhere under a file system of its own:
// afterwards no sector holds them, and every sector NTFS keeps nothing in is zero, as a full
// format leaves it; the boot partition's free clusters too.
//
// One Create serves every test of the suite (it takes minutes): the first test to run makes it,
// each checks one thing it left, in the order below; the last one wipes the boot code and repairs
// it. The build runs the suite as one test, in one process, so the Create is made once.
#include <cstdio>

#include "app/usb_drives.h"
#include "tests/e2e/window_user.h"
#include "tests/support/old_bytes.h"

namespace {

using namespace e2e::window;

// The Create and what was measured around it, before anything read the stick back.
struct Job {
  SampleImage image{256 * MiB};
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  Stick stick{'E', kJust3000, dos, sysfs};
  bool made = false;
  Stick::Counters before;
  std::optional<Stick::Counters> atBox;  // when the final box showed
  int syncStatus = -1;
  Stick::Counters afterSync;  // once the whole system was synced afterwards
  std::optional<BoxWatch> boxes;
};

class CreateWithFormat : public Commands {
 protected:
  static void TearDownTestSuite() {
    job_.reset();
    delete Form1;
    Form1 = nullptr;
  }

  void SetUp() override {
    Commands::SetUp();
    if (HasFatalFailure()) return;
    if (!job_) {
      job_ = std::make_unique<Job>();
      Make(*job_);
    }
    ASSERT_TRUE(job_->made) << "the Create every test of the suite checks did not run";
  }
  // The window stays for the next test: the last one repairs through it.
  void TearDown() override {
    PlaceInProgramFolder("boot", true);
    vcl_testing::WindowTest::TearDown();
  }

  void Make(Job& job) {
    Stick& stick = job.stick;
    ztest::FillWithOldBytes(stick.Volume().Device());
    ASSERT_EQ(ztest::Run("mkntfs -Q -F -q -L STICK_E " + stick.Volume().Device()), 0);
    {
      std::ofstream stale(stick.Volume().Mount() + "/stale.txt");
      stale << "left from before";
    }
    OpenWindow();
    ChooseDrive('E');
    TypeImage(job.image.Iso());
    SetTicked(true);

    job.before = stick.Stat();
    job.boxes.emplace([&job](const SeenBox&) { job.atBox = job.stick.Stat(); });
    const auto start = std::chrono::steady_clock::now();
    Click(Form1->Button2);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Create with a full format of %llu MiB took %.1f s and wrote %llu MiB\n",
                static_cast<unsigned long long>(kJust3000 / MiB), seconds,
                static_cast<unsigned long long>((stick.Stat().bytesWritten - job.before.bytesWritten) / MiB));
    // Synced before any test reads anything back, which updates access times.
    job.syncStatus = ztest::Run("sync && blockdev --flushbufs " + stick.Volume().Device() + " " + stick.Volume().Disk());
    job.afterSync = stick.Stat();
    job.made = true;
  }

  static std::unique_ptr<Job> job_;
};

std::unique_ptr<Job> CreateWithFormat::job_;

// Told it is done, the device had everything: flushed during the command, and nothing more
// reaches it when the whole system is synced afterwards.
TEST_F(CreateWithFormat, TheDeviceHasEverythingWhenTheBoxSaysDone) {
  const Job& job = *job_;
  ASSERT_TRUE(job.atBox);
  EXPECT_GT(job.atBox->flushes, job.before.flushes);
  // Each sector once: the volume's structures, the image's files and zeros over the rest, and the
  // boot partition; a full format's zeros under the files would add the image's size again.
  EXPECT_LE(job.atBox->bytesWritten - job.before.bytesWritten,
            (kJust3000 + MiB) * 102 / 100 + e2e::CheckWrites(kJust3000 + MiB));
  ASSERT_EQ(job.syncStatus, 0);
  EXPECT_EQ(job.afterSync.writes, job.atBox->writes);
}

TEST_F(CreateWithFormat, TheBoxAndTheLogTellEachStep) {
  const BoxWatch& boxes = *job_->boxes;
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
}

// On the stick: NTFS labelled ZORVANE, the image's files and nothing from before.
TEST_F(CreateWithFormat, TheStickHoldsTheImageOnNtfsAndNothingFromBefore) {
  Stick& stick = job_->stick;
  EXPECT_EQ(stick.Probe("TYPE"), "ntfs");
  EXPECT_EQ(stick.Probe("LABEL"), "ZORVANE");
  ExpectImageFiles(job_->image, stick.Volume().MountDir());
  EXPECT_FALSE(fs::exists(stick.Volume().MountDir() + "/stale.txt"));
}

TEST_F(CreateWithFormat, NoSectorKeepsItsOldBytesAndFreeSpaceIsZeros) {
  Stick& stick = job_->stick;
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
}

// Last: it changes the stick.
TEST_F(CreateWithFormat, TheStickBootsAndRepairAloneBringsBackItsBootCode) {
  Stick& stick = job_->stick;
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
  EXPECT_EQ(job_->boxes->Seen().size(), 1u) << "Repair shows no box";
  EXPECT_TRUE(Boots(stick, 120)) << "QEMU did not reach the test boot manager after Repair";
}

}  // namespace
