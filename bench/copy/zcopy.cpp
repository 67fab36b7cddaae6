// zcopy IMAGE: Create's copy alone, as the create command makes it: every file of the image onto
// drive E: through the 7-Zip binding (E: mounted on demand by the layer), then E:'s flush, so that
// the bytes are on the stick when it ends. Prints "copy_seconds flush_seconds" on standard output.
#include <chrono>
#include <cstdio>

#include "platform/win/windows.h"
#include "sevenzip/sevenzip.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zcopy IMAGE (onto drive E: of the drive table)\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  try {
    auto archive = sevenzip::NewInArchive(sevenzip::CLSID_CFormatUdf, u"7z.dll");
    archive->OpenArchiveFile(rtl::FromUtf8(argv[1]));
    const auto t0 = Clock::now();
    archive->ExtractToFolder(u"E:\\");
    const auto t1 = Clock::now();
    HANDLE volume = CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE || !FlushFileBuffers(volume)) {
      std::fprintf(stderr, "zcopy: cannot flush E: (error %u)\n", unsigned(GetLastError()));
      return 1;
    }
    CloseHandle(volume);
    const auto t2 = Clock::now();
    std::printf("%.3f %.3f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
