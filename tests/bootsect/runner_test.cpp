// The boot tool as Create and Repair start it: through the console runner, from the boot folder
// of a program folder whose path holds blanks, on a mounted volume, its output landing in the log box.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/console_runner.h"
#include "platform/core/ustring.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "stick.h"

// fontconfig keeps its caches until the process ends (Qt never calls FcFini); those are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace bootsect_test;
namespace fs = std::filesystem;

TEST(BootsectThroughTheRunner, ProgramFolderWithBlanksFindsTheToolAndItsImages) {
  vcl::Application->Initialize();
  ztest::TempDir temp("zorvane-program");
  const std::string folder = temp.Path() + "/Program Files/Zorvane Installer Maker/";
  // The whole program folder: the tool finds the platform library one folder up.
  fs::create_directories(folder);
  fs::copy(ZORVANE_PROGRAM_DIR, folder, fs::copy_options::recursive);
  Stick stick(64 * MiB);
  // Create runs the tool right after copying the files: the volume is still mounted.
  stick.Volume().Mount();

  auto form = std::make_unique<vcl::TForm>(nullptr);
  auto* memo = new vcl::TMemo(form.get());
  memo->SetParent(form.get());
  memo->SetText(u"Making USB drive bootable...\n");
  RunConsoleCommand(rtl::FromUtf8("\"" + folder + "boot\\bootsect\" /nt60 E:"), memo);
  const std::string log = rtl::ToUtf8(memo->Text());

  EXPECT_EQ(log.rfind("Making USB drive bootable...\nDrive E: is " + stick.Volume().Device() + ", partition 1 of disk " +
                          stick.Disk() + ".\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("\nE: now starts on legacy BIOS PCs and on UEFI PCs with Secure Boot turned off."),
            std::string::npos)
      << log;
  const SectorBytes mbr = ReadSector(stick.Disk(), 0);
  EXPECT_EQ(ReadEntry(mbr, 0).status, 0x80);
  EXPECT_EQ(ReadEntry(mbr, 1).type, 0xEF);
  stick.Volume().Unmount();
  std::string out;
  EXPECT_EQ(ztest::Run("ntfsfix -n " + stick.Volume().Device(), &out), 0) << out;
}

}  // namespace
