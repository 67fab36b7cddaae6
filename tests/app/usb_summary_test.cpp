// The drive summary of the main window (ComboBox1Change) on real mounted volumes: loop devices
// formatted by the real tools, placed on the USB bus by a fake sysfs.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "app/usb_drives.h"
#include "app/zorvane_Src.h"
#include "platform/core/ustring.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

// fontconfig keeps its caches until the process ends (Qt never calls FcFini): not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using ztest::Bus;
using ztest::DosDevices;
using ztest::FakeSysfs;
using ztest::LoopVolume;

using ztest::MiB;

// ---- the arithmetic ----

TEST(WholeMebibytes, DividesTwiceTruncatingTowardZeroAndKeepsTheLow32Bits) {
  const struct {
    int64_t bytes;
    int32_t mb;
  } cases[] = {
      {3145728000, 3000},
      {3145727999, 2999},  // one byte less: truncated, never rounded up
      {3145723904, 2999},
      {8003197440, 7632},
      {0, 0},
      {1048575, 0},
      {-1, 0},  // a failed query
      {int64_t(2147483647) << 20, 2147483647},
      {int64_t(2147483648) << 20, -2147483647 - 1},  // past the range: the low 32 bits
      {int64_t(4294967297) << 20, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeMebibytes(c.bytes), c.mb) << c.bytes;
}

// ---- the handler on the window ----

class DriveSummary : public testing::Test {
 protected:
  static void SetUpTestSuite() { vcl::Application->Initialize(); }

  // The window over the current drive table; FormCreate fills the drive box.
  void OpenWindow() {
    form_ = new TForm1(nullptr);
    form_->AfterConstruction();
  }
  void TearDown() override { delete form_; }

  // Chooses the drive as the drive box's change event does.
  void Choose(const String& letter) {
    auto* items = form_->ComboBox1->Items();
    int index = -1;
    for (int i = 0; i < items->Count(); ++i)
      if (items->Get(i) == letter) index = i;
    ASSERT_GE(index, 0) << "the drive box offers " << rtl::ToUtf8(letter);
    form_->ComboBox1->SetItemIndex(index);
    ASSERT_TRUE(form_->ComboBox1->OnChange) << "OnChange is bound to ComboBox1Change";
    form_->ComboBox1->OnChange(form_->ComboBox1);
  }
  std::string Caption() const { return rtl::ToUtf8(form_->Label3->Caption()); }

  TForm1* form_ = nullptr;
};

std::string MB(uint64_t bytes) { return std::to_string(bytes / MiB); }

// NTFS keeps its last sector for a copy of the boot sector, and counts whole clusters: a device
// one 4 KiB cluster larger than 3,145,728,000 bytes carries a file system of exactly that size.
TEST_F(DriveSummary, AVolumeOfExactly3000MebibytesGives3000AndOneClusterLessGives2999) {
  LoopVolume exact(3145728000ull + 4096, "ntfs", "ZORVANE"), smaller(3145728000ull, "ntfs");
  FakeSysfs sysfs;
  sysfs.Add(exact, Bus::Usb);
  sysfs.Add(smaller, Bus::Usb);
  DosDevices table;
  table.Add('E', exact);
  table.Add('F', smaller);
  OpenWindow();

  Choose(u"E");
  struct statvfs vfs;
  ASSERT_EQ(statvfs(exact.MountDir().c_str(), &vfs), 0) << "mounted on demand";
  ASSERT_EQ(uint64_t(vfs.f_blocks) * vfs.f_frsize, 3145728000ull);
  EXPECT_EQ(TotalMB, 3000);
  EXPECT_EQ(FreeMB, int32_t(uint64_t(vfs.f_bavail) * vfs.f_frsize / MiB));
  EXPECT_EQ(Caption(), "FileSystem: NTFS Total: 3000 MB Free: " + MB(uint64_t(vfs.f_bavail) * vfs.f_frsize) + " MB");

  Choose(u"F");  // another drive replaces caption and globals
  ASSERT_EQ(statvfs(smaller.MountDir().c_str(), &vfs), 0);
  ASSERT_EQ(uint64_t(vfs.f_blocks) * vfs.f_frsize, 3145723904ull);
  EXPECT_EQ(TotalMB, 2999);
  EXPECT_EQ(Caption(), "FileSystem: NTFS Total: 2999 MB Free: " + MB(uint64_t(vfs.f_bavail) * vfs.f_frsize) + " MB");
}

TEST_F(DriveSummary, ShowsTheFileSystemAndSizesOfEachKindOfVolume) {
  LoopVolume fat(96 * MiB, "fat32"), exfat(64 * MiB, "exfat");
  FakeSysfs sysfs;
  sysfs.Add(fat, Bus::Usb);
  sysfs.Add(exfat, Bus::Usb);
  DosDevices table;
  table.Add('G', fat);
  table.Add('H', exfat);
  OpenWindow();
  Choose(u"G");
  EXPECT_EQ(Caption().rfind("FileSystem: FAT32 Total: ", 0), 0u) << Caption();
  EXPECT_GT(TotalMB, 90);
  EXPECT_LE(TotalMB, 96);
  EXPECT_GT(FreeMB, 90);
  Choose(u"H");
  struct statvfs vfs;
  ASSERT_EQ(statvfs(exfat.MountDir().c_str(), &vfs), 0);
  EXPECT_EQ(Caption(), "FileSystem: exFAT Total: " + MB(uint64_t(vfs.f_blocks) * vfs.f_frsize) + " MB Free: " +
                           MB(uint64_t(vfs.f_bavail) * vfs.f_frsize) + " MB");
}

// A volume with no file system has no free space to report: 0 shown and stored, no error, and
// an empty file-system name.
TEST_F(DriveSummary, AFailedFreeSpaceQueryShowsAndStoresZero) {
  LoopVolume formatted(64 * MiB, "ntfs"), blank(64 * MiB);
  FakeSysfs sysfs;
  sysfs.Add(formatted, Bus::Usb);
  sysfs.Add(blank, Bus::Usb);
  DosDevices table;
  table.Add('E', formatted);
  table.Add('F', blank);
  OpenWindow();
  Choose(u"E");
  ASSERT_GT(TotalMB, 0);
  ASSERT_GT(FreeMB, 0);
  Choose(u"F");
  EXPECT_EQ(Caption(), "FileSystem:  Total: 0 MB Free: 0 MB");
  EXPECT_EQ(TotalMB, 0);
  EXPECT_EQ(FreeMB, 0);
}

TEST_F(DriveSummary, AnEmptyDriveBoxGivesUnknownAndKeepsBothGlobals) {
  LoopVolume volume(64 * MiB, "ntfs");
  FakeSysfs sysfs;
  sysfs.Add(volume, Bus::Usb);
  DosDevices table;
  table.Add('E', volume);
  OpenWindow();
  Choose(u"E");
  const int32_t total = TotalMB, free = FreeMB;
  ASSERT_GT(total, 0);
  form_->ComboBox1->SetItemIndex(-1);
  ASSERT_TRUE(form_->ComboBox1->Text().empty());
  form_->ComboBox1->OnChange(form_->ComboBox1);
  EXPECT_EQ(Caption(), "FileSystem: unknown");
  EXPECT_EQ(TotalMB, total);
  EXPECT_EQ(FreeMB, free);
}

TEST_F(DriveSummary, TheWindowStartsWithTheUsbDrivesListedAndNoneChosen) {
  LoopVolume usb(16 * MiB, "ntfs"), sata(16 * MiB, "ntfs");
  FakeSysfs sysfs;
  sysfs.Add(usb, Bus::Usb);
  sysfs.Add(sata, Bus::Sata);
  DosDevices table;
  table.Add('K', usb);
  table.Add('J', sata);
  OpenWindow();
  auto* items = form_->ComboBox1->Items();
  ASSERT_EQ(items->Count(), 1);
  EXPECT_EQ(items->Get(0), u"K");
  EXPECT_EQ(form_->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(form_->Label3->Caption(), u"") << "no summary before a drive is chosen";
}

}  // namespace
