// The commands' refusals and failures that come before anything is copied: no drive, a stick too
// small or too full, an image that is no file or cannot be read, no boot tool, a format that fails.
#include "tests/e2e/window_user.h"

namespace {

using namespace e2e::window;

// The failures of the commands, one row each, on sticks of their own: E with TotalMB 3000 and less
// free, F with TotalMB 2999, G with room to spare, H too small even laid out anew.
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
    Click(row.button);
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

}  // namespace
