// Files written through CreateFileW/WriteFile onto real loop-device volumes: direct I/O where a
// FUSE driver writes the device, a volume filled to its last cluster, and the device writing while
// a long write goes on.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drives/file_writes.h"
#include "platform/rtl/sysutils.h"
#include "platform/win/handles.h"
#include "platform/win/windows.h"
#include "tests/support/loop_volume.h"
#include "tests/support/pattern.h"
#include "tests/support/util.h"

namespace {

using ztest::DosDevices;
using ztest::LoopVolume;

using ztest::MiB;
using ztest::Pattern;
using ztest::ReadWhole;

HANDLE CreateForWriting(const char16_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int FdOf(HANDLE h) {
  auto* object = win::HandleAs<win::FdObject>(h);
  return object ? object->Fd() : -1;
}

// Sectors the kernel has written to a whole block device (field 7 of its stat).
uint64_t SectorsWritten(const std::string& diskName) {
  std::ifstream in("/sys/block/" + diskName + "/stat");
  uint64_t field[7] = {};
  for (auto& f : field) in >> f;
  return field[6];
}

// Every FUSE driver the layer mounts with writes the device itself: files on it go direct (FAT
// and exFAT only where the kernel has no driver of its own for them).
class DirectUnderFuse : public testing::TestWithParam<const char*> {};

TEST_P(DirectUnderFuse, FilesOpenedForWritingGoDirectAndArriveWhole) {
  LoopVolume volume(64 * MiB, GetParam());
  DosDevices table;
  table.Add('E', volume);
  HANDLE h = CreateForWriting(u"E:\\big.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // Without direct I/O ntfs-3g gets 4 KiB requests on a volume this small.
  const std::string type = ztest::FsTypeAt(volume.MountDir());
  EXPECT_EQ(bool(::fcntl(FdOf(h), F_GETFL) & O_DIRECT), type.rfind("fuse", 0) == 0) << type;
  const auto data = Pattern(3 * MiB + 1234, 1);  // not a multiple of any block size
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), 1 * MiB + 17, &written, nullptr));
  EXPECT_EQ(written, 1 * MiB + 17);
  ASSERT_TRUE(WriteFile(h, data.data() + written, static_cast<DWORD>(data.size() - written), &written, nullptr));
  ASSERT_TRUE(CloseHandle(h));
  const std::string back = ReadWhole(volume.MountDir() + "/big.bin");
  ASSERT_EQ(back.size(), data.size());
  EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);

  // Opened for reading only, a file keeps the page cache.
  h = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(::fcntl(FdOf(h), F_GETFL) & O_DIRECT);
  CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DirectUnderFuse, testing::Values("ntfs", "fat32", "exfat"));

TEST(FileWrites, OnAKernelFileSystemStayBuffered) {
  LoopVolume volume(64 * MiB, "ext4");
  DosDevices table;
  table.Add('E', volume);
  HANDLE h = CreateForWriting(u"E:\\a.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(::fcntl(FdOf(h), F_GETFL) & O_DIRECT);
  const char odd[3] = {1, 2, 3};  // direct I/O on ext4 would refuse this
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, odd, sizeof odd, &written, nullptr));
  EXPECT_EQ(written, sizeof odd);
  CloseHandle(h);
}

TEST(FileWrites, FillAnNtfsVolumeToItsLastClusterThenSayTheDiskIsFull) {
  LoopVolume volume(48 * MiB, "ntfs");
  DosDevices table;
  table.Add('E', volume);
  HANDLE h = CreateForWriting(u"E:\\fill.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(volume.MountDir().c_str(), &vfs), 0);
  const uint64_t freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  ASSERT_GT(freeBytes, 8 * MiB);
  // Large requests on a nearly full small volume find no room that page-sized ones still find.
  const auto chunk = Pattern(1 * MiB, 2);
  uint64_t done = 0;
  while (done < freeBytes) {
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(chunk.size(), freeBytes - done));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, chunk.data(), n, &written, nullptr))
        << "at " << done << " of " << freeBytes << ": " << GetLastError();
    ASSERT_EQ(written, n);
    done += n;
  }
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(h, chunk.data(), 4096, &written, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(rtl::SysErrorMessage(ERROR_DISK_FULL), u"There is not enough space on the disk");
  ASSERT_TRUE(CloseHandle(h));
  volume.Unmount();
  std::string out;
  EXPECT_EQ(ztest::Run("ntfsfix -n " + volume.Device(), &out), 0) << out;
}

// The device writes during a long write, before any flush: writeback starts every few tens of MiB.
class WritebackDuringWrite : public testing::TestWithParam<const char*> {};

TEST_P(WritebackDuringWrite, MovesTheDevicesWriteCounter) {
  LoopVolume volume(256 * MiB, GetParam());
  DosDevices table;
  table.Add('E', volume);
  HANDLE h = CreateForWriting(u"E:\\long.bin");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  const auto chunk = Pattern(1 * MiB, 3);
  const uint64_t before = SectorsWritten(volume.DiskName());
  const unsigned long startsBefore = win::writes::WritebackStarts();
  constexpr uint64_t kTotal = 3 * win::writes::kWritebackInterval + 4 * MiB;
  for (uint64_t done = 0; done < kTotal; done += chunk.size()) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
  }
  EXPECT_EQ(win::writes::WritebackStarts() - startsBefore, 3u);
  // Without a start the kernel would leave all of it in memory until far more is dirty.
  uint64_t moved = 0;
  for (int i = 0; i < 100 && moved < 2 * win::writes::kWritebackInterval; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    moved = (SectorsWritten(volume.DiskName()) - before) * 512;
  }
  EXPECT_GE(moved, 2 * win::writes::kWritebackInterval) << "bytes the device wrote before the flush";
  ASSERT_TRUE(CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WritebackDuringWrite, testing::Values("ntfs", "ext4"));

}  // namespace
