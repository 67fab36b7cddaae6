// A separate program over the drive table, for tests that need a fresh process: it prints what
// its own table says, and ends like the program does (its mounts are cleaned up at exit).
//   drive_table_child list           "<letter> <node or -> <holds running system 0|1>" per letter
//   drive_table_child mount:E        "mounted E <folder>" or "failed E <errno> <why>"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/drive_table.h"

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
    } else {
      std::fprintf(stderr, "unknown command %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
