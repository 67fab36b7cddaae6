// zformat ROOT [FS] [LABEL] [quick]: one FormatEx call on a drive of the drive table, as the
// format component makes it. Prints the seconds the call took and the seconds between the
// progress reports 0 and 100 (the zeroing of a full format); exit status 0 when it reported
// success. fmifs.dll is found the way the program finds it (ZORVANE_SYSTEM_LIBRARY_DIRS may
// name the program's folder).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/ustring.h"
#include "platform/fmifs/fmifs_abi.h"
#include "platform/win/modules.h"

namespace {

int done = -1;
int lastPercent = -1;
std::chrono::steady_clock::time_point zeroStart, zeroEnd;

BOOLEAN Callback(DWORD command, DWORD, void* data) {
  switch (command & 0xFF) {
    case FMIFS_PROGRESS:
      lastPercent = *static_cast<const int32_t*>(data);
      if (lastPercent == 0) zeroStart = std::chrono::steady_clock::now();
      if (lastPercent == 100) zeroEnd = std::chrono::steady_clock::now();
      break;
    case FMIFS_DONE: done = *static_cast<const BOOLEAN*>(data); break;
    case FMIFS_OUTPUT: std::fprintf(stderr, "%s\n", static_cast<const FMIFS_TEXTOUTPUT*>(data)->Output); break;
    default: std::fprintf(stderr, "command %u\n", command); break;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zformat ROOT [FS] [LABEL] [quick]\n");
    return 2;
  }
  const String root = rtl::FromUtf8(argv[1]);
  const String fs = rtl::FromUtf8(argc > 2 ? argv[2] : "NTFS");
  const String label = rtl::FromUtf8(argc > 3 ? argv[3] : "ZORVANE");
  const bool quick = argc > 4 && std::strcmp(argv[4], "quick") == 0;
  HMODULE fmifs = LoadLibraryW(u"fmifs.dll");
  auto formatEx = fmifs ? reinterpret_cast<PFORMATEX>(GetProcAddress(fmifs, FMIFS_FORMATEX_NAME)) : nullptr;
  if (!formatEx) {
    std::fprintf(stderr, "zformat: fmifs.dll with FormatEx not found\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  formatEx(root.c_str(), FMIFS_MEDIA_HARDDISK, fs.c_str(), label.c_str(), quick ? -1 : 0, 0, &Callback);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::chrono::duration<double> zeroing = zeroEnd - zeroStart;
  std::printf("%.3f %.3f\n", took.count(), zeroing.count());
  if (done != 1) std::fprintf(stderr, "zformat: the format failed (last progress %d%%)\n", lastPercent);
  return done == 1 ? 0 : 1;
}
