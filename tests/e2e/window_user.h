// The end-to-end tests' user at the real window: the program's start-up, the drive chosen, the
// image typed, the box ticked, the buttons clicked, the log read; and what they compare against.
#pragma once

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
#include "platform/drives/drive_table.h"
#include "platform/vcl/qt_text.h"
#include "platform/vcl/themes.h"
#include "platform/win/windows.h"
#include "tests/app/program_window.h"
#include "tests/e2e/stick.h"
#include "tests/vcl/testing.h"

namespace e2e::window {


namespace fs = std::filesystem;
using e2e::BoxWatch;
using e2e::kAnyLines;
using e2e::MiB;
using e2e::SampleImage;
using e2e::SeenBox;
using e2e::Stick;
using vcl::Application;

using ztest::StartProgramWindow;

// The command a test clicks.
enum class Button { Create, Repair };

inline const QString kDone = QStringLiteral("Task completed, be sure to review the log text!");
inline const QString kCopy1 = QStringLiteral("Copying files to USB, this will take long...");
inline const QString kCopy2 = QStringLiteral("THIS APPLICATION MIGHT APPEAR UNRESPONSIVE, IT'S NORMAL!!!");
inline const QString kCopy3 = QStringLiteral("SEE YOUR PENDRIVE ACTIVITY");
inline const QString kBootable = QStringLiteral("Making USB drive bootable...");

// TotalMB 3000 and FreeMB below it (NTFS keeps about 16 MB for itself); one byte-cluster less
// gives TotalMB 2999; 4 GiB leaves far more than 3000 MB free.
inline constexpr uint64_t kJust3000 = 3000 * MiB + 4096;
inline constexpr uint64_t k2999 = 3000 * MiB;
inline constexpr uint64_t kRoomy = 4096 * MiB;

inline std::string ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// The program's folder around this test program (or another folder of test programs), as the build
// makes it: fmifs.so and boot/.
inline void PlaceInProgramFolder(const std::string& name, bool present, const std::string& folder = ProgramFolder()) {
  const fs::path link = fs::path(folder) / name;
  std::error_code ec;
  fs::remove(link, ec);
  if (present) fs::create_symlink(fs::path(ZORVANE_PROGRAM_DIR) / name, link);
}

class Commands : public vcl_testing::WindowTest {
 protected:
  void SetUp() override {
    PlaceInProgramFolder("fmifs.so", true);
    PlaceInProgramFolder("boot", true);
    ASSERT_TRUE(fs::exists(fs::path(ProgramFolder()) / "boot" / "bootsect")) << "the boot tool is not built";
  }
  void TearDown() override {
    CloseWindow();
    PlaceInProgramFolder("boot", true);
    vcl_testing::WindowTest::TearDown();
  }

  // The program's start-up, over the drive table in force now.
  void OpenWindow() {
    CloseWindow();
    StartProgramWindow();
  }
  void CloseWindow() {
    delete Form1;
    Form1 = nullptr;
  }

  // ---- the user at the window ----

  static void ChooseDrive(char letter) {
    auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
    const int target = combo->findData(QString(QChar(letter)));
    ASSERT_GE(target, 0) << letter << ": not offered";
    combo->setFocus();
    if (combo->currentIndex() < 0) QTest::keyClick(combo, Qt::Key_Home);
    while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target) QTest::keyClick(combo, Qt::Key_Up);
  }
  static void TypeImage(const std::string& path) {
    auto* edit = qobject_cast<QLineEdit*>(Form1->Edit1->Widget());
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(path));
  }
  static void SetTicked(bool ticked) {
    if (Form1->CheckBox1->Checked() != ticked) QTest::mouseClick(Form1->CheckBox1->Widget(), Qt::LeftButton);
    ASSERT_EQ(Form1->CheckBox1->Checked(), ticked);
  }
  static void Click(vcl::TButton* button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }
  static void Click(Button command) { Click(command == Button::Create ? Form1->Button2 : Form1->Button4); }
  // The window opened, the drive chosen, the image typed in and the format box as told.
  void ReadyToCreate(char letter, const std::string& image, bool ticked) {
    OpenWindow();
    ChooseDrive(letter);
    TypeImage(image);
    SetTicked(ticked);
  }

  // The lines below the three notice lines.
  static QStringList Log() {
    QStringList lines;
    for (int i = 3; i < Form1->Memo1->Lines()->Count(); ++i) lines << vcl::ToQ(Form1->Memo1->Lines()->Get(i));
    return lines;
  }
  static QStringList Below(const QStringList& lines, int skip) { return lines.mid(skip); }

  // Every file of the image, byte for byte, below the folder.
  static void ExpectImageFiles(const SampleImage& image, const std::string& folder) {
    for (const auto& [path, data] : image.Files()) {
      bool ok = false;
      const std::string copy = ztest::ReadWhole(folder + "/" + path, &ok);
      EXPECT_TRUE(ok) << path << " is missing";
      EXPECT_TRUE(copy == data) << path << " differs";
    }
  }

  static bool Boots(Stick& stick, int seconds) {
    return ztest::BootInQemu(stick.Volume().Image(), ztest::Firmware::Bios, seconds).marker;
  }
};

// Sticks found by the program's own discovery: no drive table, a sysfs tree that says USB.
class DiscoveredSticks : public Commands {
 protected:
  ztest::ScopedEnv noTable_{"ZORVANE_DOSDEVICES", std::nullopt};

  // The window over this sysfs: one drive offered for each volume of the stick (one, unless the
  // owner keeps another); the first chosen; its letter.
  char OfferedOnce(const std::string& disk, int volumes = 1) {
    OpenWindow();
    auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
    EXPECT_EQ(combo->count(), volumes) << "one drive for each volume of the stick";
    if (combo->count() < 1) return '?';
    const char letter = static_cast<char>(combo->itemData(0).toString().at(0).toLatin1());
    EXPECT_EQ(win::drives::DeviceNode(letter).value_or("").rfind(disk, 0), 0u);
    ChooseDrive(letter);
    return letter;
  }

  // Create with the image and the format box ticked, on the drive chosen; the boxes it shows go
  // to the watch the caller holds.
  void CreateWith(const SampleImage& image) {
    TypeImage(image.Iso());
    SetTicked(true);
    Click(Form1->Button2);
  }
};

}  // namespace e2e::window
