// A separate program over the drive table, for tests that need a fresh process or a child of
// theirs: it prints what its own table says, and ends like the program does (its mounts are
// cleaned up at exit).
//   drive_table_child list           "<letter> <node or -> <holds running system 0|1>" per letter
//   drive_table_child mount:E        "mounted E <folder>" or "failed E <errno> <why>"
//   drive_table_child format:E       a quick NTFS format through fmifs.so: "formatted E <1|0>"
//   drive_table_child made           "made <folder>" for each mount this process made
//   drive_table_child runtime        "runtime <folder>": this process's runtime folder
//   drive_table_child waitfor:PATH   "waiting", then waits (at most 30 s) until PATH exists:
//                                    "waited" or "timeout"
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/drives/drive_table.h"
#include "platform/drives/runtime_folder.h"
#include "platform/fmifs/fmifs_abi.h"

namespace {

int formatDone = -1;

BOOLEAN OnFormat(DWORD command, DWORD, void* data) {
  if ((command & 0xFF) == FMIFS_DONE) formatDone = *static_cast<const BOOLEAN*>(data) ? 1 : 0;
  return 1;
}

int Format(char letter) {
  void* fmifs = dlopen(ZORVANE_PROGRAM_DIR "/fmifs.so", RTLD_NOW | RTLD_LOCAL);
  if (!fmifs) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
  auto formatEx = reinterpret_cast<PFORMATEX>(dlsym(fmifs, FMIFS_FORMATEX_NAME));
  const char16_t root[] = {char16_t(letter), u':', u'\\', 0};
  formatDone = -1;
  if (formatEx) formatEx(root, FMIFS_MEDIA_HARDDISK, u"NTFS", u"ZCHILD", -1, 0, &OnFormat);
  // Left loaded, as the program leaves fmifs.dll until it ends.
  return formatDone == 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace d = win::drives;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "list") {
      const uint32_t mask = d::LogicalDriveMask();
      for (int b = 0; b < 26; ++b) {
        if (!(mask & (1u << b))) continue;
        const char letter = char('A' + b);
        const auto node = d::DeviceNode(letter);
        std::printf("%c %s %d\n", letter, node ? node->c_str() : "-", d::HoldsRunningSystem(letter) ? 1 : 0);
      }
    } else if (command.rfind("mount:", 0) == 0 && command.size() == 7) {
      const char letter = command[6];
      if (const auto folder = d::MountFolder(letter)) std::printf("mounted %c %s\n", letter, folder->c_str());
      else std::printf("failed %c %d %s\n", letter, errno, d::LastMountError().c_str());
    } else if (command.rfind("format:", 0) == 0 && command.size() == 8) {
      std::printf("formatted %c %d\n", command[7], Format(command[7]));
    } else if (command == "runtime") {
      std::printf("runtime %s\n", d::RuntimeFolder().c_str());
    } else if (command == "made") {
      for (const auto& folder : d::MountsMadeHere()) std::printf("made %s\n", folder.c_str());
    } else if (command.rfind("waitfor:", 0) == 0) {
      const std::string path = command.substr(8);
      std::printf("waiting\n");
      std::fflush(stdout);
      int waited = 0;
      while (access(path.c_str(), F_OK) != 0 && waited < 30000) {
        usleep(10000);
        waited += 10;
      }
      std::printf("%s\n", waited < 30000 ? "waited" : "timeout");
    } else {
      std::fprintf(stderr, "unknown command %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
