// The main window on a real X server (Xvfb), over a fake USB drive table: the drive box offers
// the USB letters, and choosing one with the keyboard shows its summary. The screen is saved as
// screenshots/usb_window_list.png (the box opened) and
// screenshots/usb_window.png (a drive chosen) next to the test programs, for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QPixmap>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/usb_drives.h"
#include "app/zorvane_Src.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

// fontconfig keeps its caches until the process ends (Qt never calls FcFini), and on X11 Qt's
// platform services keep a D-Bus connection: those are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

using ztest::Bus;

using ztest::MiB;

TEST(UsbWindowOnXvfb, OffersTheUsbLettersAndShowsTheSummaryOfTheChosenDrive) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ztest::LoopVolume stick(ztest::LoopVolumeOptions{96 * MiB, "ntfs", "ZORVANE", true}), disk(64 * MiB, "exfat"),
      internal(64 * MiB, "ntfs");
  ztest::FakeSysfs sysfs;
  sysfs.Add(stick, Bus::Usb, /*removable=*/true);
  sysfs.Add(disk, Bus::Usb);
  sysfs.Add(internal, Bus::Sata);
  ztest::DosDevices table;
  table.Add('G', stick);
  table.Add('E', disk);
  table.Add('D', internal);

  vcl::Application->Initialize();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  vcl::Application->ProcessMessages();

  auto* items = Form1->ComboBox1->Items();
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Get(0), u"E");
  EXPECT_EQ(items->Get(1), u"G");

  const std::filesystem::path shots = ZORVANE_TEST_BIN_DIR "/screenshots";
  std::filesystem::create_directories(shots);
  auto shoot = [&](const char* name) {
    for (int i = 0; i < 10; ++i) vcl::Application->ProcessMessages();
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QString::fromStdString((shots / name).string()))) << name;
    EXPECT_GT(screen.width(), 450);
  };

  // The drive box opened: the letters it offers.
  auto* combo = qobject_cast<QComboBox*>(Form1->ComboBox1->Widget());
  ASSERT_NE(combo, nullptr);
  combo->showPopup();
  shoot("usb_window_list.png");
  combo->hidePopup();
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1) << "looking chooses nothing";

  // The user picks the second drive with the keyboard: two steps down in the closed box.
  combo->setFocus();
  for (int i = 0; i < 2; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &press);
    vcl::Application->ProcessMessages();
  }
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);
  const std::string caption = rtl::ToUtf8(Form1->Label3->Caption());
  EXPECT_EQ(caption.rfind("FileSystem: NTFS Total: ", 0), 0u) << caption;
  EXPECT_GE(TotalMB, 90);
  auto* label = qobject_cast<QLabel*>(Form1->Label3->Widget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), caption) << "what the screen shows";

  shoot("usb_window.png");
  vcl::Application->Finalize();
}

}  // namespace
