// bootsect /nt60 X: makes the disk under drive X: start Windows from X:'s volume.
//
// UEFI PCs, Secure Boot on or off: Windows' own signed boot files, copied from X: to the FAT32
// boot partition that follows X:'s partition (type 0xEF, blank or made by this tool). Legacy BIOS
// PCs: GRUB's boot code in the master boot record and its core image in the gap before the first
// partition, which start X:'s \bootmgr. Without a boot partition a FAT X: is started by the firmware
// itself; any other X: gets GRUB's unsigned EFI loader in a small EFI System Partition in the gap.
//
// Every check runs before the first write; then the boot partition's files, the gap, sector 0 last,
// the flush, and the read-back of all of it from the device before the last line, which names the
// PCs the stick starts on. Exit status 0 only when everything said was written, flushed and read
// back as written.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/bootsect/boot_images.h"
#include "platform/bootsect/tool.h"
#include "platform/core/ustring.h"
#include "platform/core/file_names.h"
#include "platform/drives/drive_letter.h"
#include "platform/drives/posix.h"

namespace {

using namespace bootsect;

constexpr const char* kUsage = "Usage: bootsect /nt60 X:   (X: the drive whose disk shall start \\bootmgr)";

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Every tool the tool needs to write a stick and read it back, and its boot images: a caller asks
// before it erases a stick that the tool should make bootable. One line for each that is missing; 1 when one is.
int CheckTools() {
  int missing = 0;
  for (const char* tool : kToolsNeeded) {
    if (win::posix::FindTool(tool)) continue;
    Say(std::string("The tool ") + tool + " is missing.");
    ++missing;
  }
  try {
    LoadBootImages(rtl::ToUtf8(rtl::ProgramFolder()));
  } catch (const std::exception& e) {
    Say(e.what());
    ++missing;
  }
  return missing ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The boot partition need not start on a track of the geometry mtools would check.
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && SameText(args[0], "/tools")) return CheckTools();
  std::optional<char> letter;
  if (args.size() == 2) letter = win::RootDriveLetter(rtl::FromUtf8(args[1]));
  std::string problem;
  if (args.empty() || !SameText(args[0], "/nt60"))
    problem = args.empty() ? "No arguments were given." : "Unknown option \"" + args[0] + "\".";
  else if (args.size() < 2)
    problem = "No drive was given.";
  else if (args.size() > 2)
    problem = "Too many arguments.";
  else if (!letter)
    problem = "\"" + args[1] + "\" is not a drive name such as E:.";
  if (!problem.empty()) {
    Say(problem + " " + kUsage);
    return 2;
  }
  return Tool(*letter).Run();
}
