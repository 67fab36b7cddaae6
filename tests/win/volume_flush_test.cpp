// FlushFileBuffers on "\\.\X:" reaches the device through each of the caches on its own: the file
// system mounted by the kernel, and the volume's block cache when nothing is mounted. The device a
// loop volume writes to is its image file, so what the image holds is what reached the stick.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win/files.h"
#include "tests/support/loop_volume.h"
#include "tests/support/pattern.h"
#include "tests/support/util.h"

namespace {

using ztest::MiB;
using ztest::ReadWhole;
constexpr int kAttempts = 5;

bool ImageHolds(const ztest::LoopVolume& volume, const std::string& bytes) {
  return ReadWhole(volume.Image()).find(bytes) != std::string::npos;
}

HANDLE OpenVolume() {
  return CreateFileW(u"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

bool FlushVolumeE() {
  const HANDLE volume = OpenVolume();
  if (volume == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(volume);
  CloseHandle(volume);
  return flushed;
}

// A file written through a file system the kernel mounted lives in that file system's cache,
// which neither the volume's nor the disk's block cache holds: only the file system's own sync
// writes it.
TEST(VolumeFlush, WritesTheKernelMountedFileSystem) {
  ztest::LoopVolume volume(ztest::LoopVolumeOptions{32 * MiB, "ext4", "FLUSHED", true});
  ztest::DosDevices dos;
  dos.Add('E', volume);
  const std::string root = volume.Mount();
  // The system writes back on its own when a busy machine's caches fill up: another file then.
  std::string data;
  for (int attempt = 0; attempt < kAttempts && (data.empty() || ImageHolds(volume, data)); ++attempt) {
    data = ztest::Pattern(256 * 1024, 17 + attempt);
    std::ofstream(root + "/written" + std::to_string(attempt) + ".bin", std::ios::binary) << data;
  }
  if (ImageHolds(volume, data)) GTEST_SKIP() << "the system wrote every file back before the flush";

  EXPECT_TRUE(FlushVolumeE()) << GetLastError();
  EXPECT_TRUE(ImageHolds(volume, data));
}

// Bytes written through the volume handle itself, with nothing mounted, sit in the volume's
// block cache, which the disk's cache does not hold.
TEST(VolumeFlush, WritesTheVolumesOwnBlockCache) {
  ztest::LoopVolume volume(ztest::LoopVolumeOptions{32 * MiB, "", "", true});
  ztest::DosDevices dos;
  dos.Add('E', volume.Device(), "");
  const HANDLE handle = OpenVolume();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  std::string data;
  for (int attempt = 0; attempt < kAttempts && (data.empty() || ImageHolds(volume, data)); ++attempt) {
    data = ztest::Pattern(64 * 1024, 23 + attempt);
    LARGE_INTEGER offset{};
    offset.QuadPart = LONGLONG(4 * MiB);
    ASSERT_TRUE(SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, data.data(), DWORD(data.size()), &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, data.size());
  }
  if (ImageHolds(volume, data)) {
    CloseHandle(handle);
    GTEST_SKIP() << "the system wrote the bytes back before the flush every time";
  }

  // Read while the handle is open: closing the device's last descriptor writes its cache too.
  EXPECT_TRUE(FlushFileBuffers(handle)) << GetLastError();
  const std::string image = ReadWhole(volume.Image());
  CloseHandle(handle);
  EXPECT_EQ(image.find(data), 5 * MiB) << "the bytes belong 4 MiB into the partition, which starts at 1 MiB";
}

}  // namespace
