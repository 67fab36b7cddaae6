// Failures after the checks, through the real window: a backing store that fills up, a medium that
// goes, images the UDF handler cannot use, a volume in use, a stick another instance holds.
#include <signal.h>

#include "platform/drives/spawn.h"
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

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
    Click(row.button);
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

}  // namespace
