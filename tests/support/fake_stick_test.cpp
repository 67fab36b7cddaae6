// The fake stick: a loop device over zfakestick's file wraps, caches and misreads as asked, every
// read reaches the daemon, the program's drive table shows it as a USB drive, and it goes whole.
#include "tests/support/fake_stick.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/util.h"

namespace ztest {
namespace {

namespace fs = std::filesystem;

// Reads and writes a device with O_DIRECT: no page cache between the test and the stick.
class DirectDevice {
 public:
  explicit DirectDevice(const std::string& node) : fd_(::open(node.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + node);
  }
  ~DirectDevice() { ::close(fd_); }
  void Write(uint64_t offset, const std::string& bytes) {
    Buffer buffer(bytes.size());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    ASSERT_EQ(::pwrite(fd_, buffer.get(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  }
  std::string Read(uint64_t offset, size_t size) {
    Buffer buffer(size);
    const ssize_t n = ::pread(fd_, buffer.get(), size, static_cast<off_t>(offset));
    return n < 0 ? std::string() : std::string(static_cast<char*>(buffer.get()), static_cast<size_t>(n));
  }

 private:
  struct Free {
    void operator()(void* p) const { ::free(p); }
  };
  struct Buffer : std::unique_ptr<void, Free> {
    explicit Buffer(size_t size) {
      void* p = nullptr;
      if (::posix_memalign(&p, 4096, size) != 0) throw std::bad_alloc();
      reset(p);
    }
  };
  int fd_;
};

// A 4 KiB block that names itself.
std::string Block(const std::string& name) {
  std::string block(4096, '.');
  for (size_t at = 0; at + name.size() <= block.size(); at += 64) block.replace(at, name.size(), name);
  return block;
}

TEST(FakeStick, WritesPastWhatItKeepsWrapOntoItsStart) {
  // Claims 64 MiB, keeps 16 MiB and one sector: the wrap need not fall on a round number.
  FakeStickFile file({.claims = 64 * MiB, .keeps = 16 * MiB + 512});
  LoopVolume stick(LoopVolumeOptions{.size = 64 * MiB, .imageFolder = file.Folder()});
  EXPECT_EQ(fs::file_size(file.Path()), 64 * MiB);
  DirectDevice device(stick.Disk());
  device.Write(0, Block("first"));
  device.Write(40 * MiB, Block("forty"));  // lands at 40 MiB mod the kept bytes
  const uint64_t landed = 40 * MiB % (16 * MiB + 512);
  EXPECT_EQ(file.StoreBytes(landed, 4096), Block("forty"));
  EXPECT_EQ(device.Read(40 * MiB, 4096), Block("forty"));
  EXPECT_EQ(device.Read(0, 4096), Block("first"));
  // A write into the last sector claimed overwrites what the start holds.
  device.Write(2 * (16 * MiB + 512), Block("late"));
  EXPECT_EQ(device.Read(0, 4096), Block("late"));
}

TEST(FakeStick, ItsCacheAnswersTheLatestWritesUntilNewerOnesPushThemOut) {
  FakeStickFile file({.claims = 64 * MiB, .keeps = 16 * MiB, .cache = 1 * MiB});
  LoopVolume stick(LoopVolumeOptions{.size = 64 * MiB, .imageFolder = file.Folder()});
  DirectDevice device(stick.Disk());
  device.Write(16 * MiB, Block("high"));
  device.Write(0, Block("low"));  // the same place in the store
  EXPECT_EQ(file.StoreBytes(0, 4096), Block("low"));
  EXPECT_EQ(device.Read(16 * MiB, 4096), Block("high")) << "answered from the cache";
  device.Write(4 * MiB, std::string(2 * MiB, 'x'));  // more than the cache holds
  EXPECT_EQ(device.Read(16 * MiB, 4096), Block("low")) << "answered from the store";
  EXPECT_EQ(device.Read(0, 4096), Block("low"));
}

TEST(FakeStick, AMarkerIsMisreadWhileTheStoreKeepsItRight) {
  FakeStickFile file({.claims = 32 * MiB, .corruptMarker = "ZMARKER-7f3a"});
  LoopVolume stick(LoopVolumeOptions{.size = 32 * MiB, .imageFolder = file.Folder()});
  DirectDevice device(stick.Disk());
  std::string block(4096, 'a');
  block.replace(1000, 12, "ZMARKER-7f3a");
  device.Write(3 * MiB, block);
  const std::string read = device.Read(3 * MiB, 4096);
  ASSERT_EQ(read.size(), block.size());
  size_t differing = 0;
  for (size_t i = 0; i < read.size(); ++i) differing += read[i] != block[i];
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(read.find("ZMARKER-7f3a"), std::string::npos);
  EXPECT_EQ(file.StoreBytes(3 * MiB, 4096), block);
  EXPECT_EQ(device.Read(2 * MiB, 4096), std::string(4096, '\0')) << "bytes without the marker come back as stored";
}

TEST(FakeStick, EveryReadReachesTheDaemon) {
  FakeStickFile file({.claims = 32 * MiB});
  LoopVolume stick(LoopVolumeOptions{.size = 32 * MiB, .imageFolder = file.Folder()});
  DirectDevice device(stick.Disk());
  device.Write(MiB, Block("before"));
  EXPECT_EQ(device.Read(MiB, 4096), Block("before"));
  // Changed behind the file system's back: a page cache of the FUSE file would keep the old bytes.
  {
    std::fstream store(file.Store(), std::ios::in | std::ios::out | std::ios::binary);
    store.seekp(static_cast<std::streamoff>(MiB));
    store << Block("after");
  }
  EXPECT_EQ(device.Read(MiB, 4096), Block("after"));
  std::ifstream served(file.Path(), std::ios::binary);
  served.seekg(static_cast<std::streamoff>(MiB));
  std::string bytes(4096, '\0');
  served.read(bytes.data(), 4096);
  EXPECT_EQ(bytes, Block("after"));
}

TEST(FakeStick, IsAUsbDriveOfTheProgramsTableAndGoesWhole) {
  std::string mount, daemonDisk, disk;
  {
    DosDevices dos;
    FakeSysfs sysfs;
    FakeStick stick('E', {.claims = 96 * MiB, .keeps = 48 * MiB},
                    LoopVolumeOptions{.fsType = "ntfs", .label = "FAKE", .partitioned = true, .bootPartitionSize = 32 * MiB},
                    dos, sysfs);
    mount = stick.File().Folder();
    disk = stick.Volume().Disk();
    EXPECT_EQ(fs::read_symlink(dos.Path() + "/e::"), stick.Volume().Device());
    std::string label;
    ztest::Run("blkid -p -o value -s LABEL " + stick.Volume().Device(), &label);
    EXPECT_EQ(TrimEnd(label), "FAKE");
    EXPECT_EQ(stick.Volume().Size(), 96 * MiB - 32 * MiB - MiB);
    EXPECT_FALSE(stick.Volume().BootPartition().empty());
    // On the fake USB bus, where the program's discovery looks.
    const std::string entry = fs::canonical(sysfs.Root() + "/class/block/" + stick.Volume().DiskName());
    EXPECT_TRUE(Contains(entry, "/usb")) << entry;
    EXPECT_EQ(FirstLine(entry + "/removable"), "1");
    EXPECT_EQ(ReadWhole("/sys/block/" + stick.Volume().DiskName() + "/loop/backing_file").find(mount), 0u);
    EXPECT_EQ(ztest::Run("pgrep -a -x zfakestick | grep -qF " + Quote(mount)), 0) << "the daemon serves it";
  }
  std::string mounts = ReadWhole("/proc/self/mountinfo");
  EXPECT_FALSE(Contains(mounts, mount)) << "the FUSE mount is gone";
  EXPECT_FALSE(fs::exists(mount));
  std::string daemons;
  ztest::Run("pgrep -a -x zfakestick | grep -F " + Quote(mount) + " || true", &daemons);
  EXPECT_EQ(TrimEnd(daemons), "") << "the daemon ended";
  EXPECT_EQ(FirstLine("/sys/block/" + fs::path(disk).filename().string() + "/loop/backing_file").find(mount),
            std::string::npos);
}

// "read" when the device answers a read of its first 4 KiB, "" when the read fails.
std::string ReadOrNothing(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  void* buffer = nullptr;
  if (fd < 0 || ::posix_memalign(&buffer, 4096, 4096) != 0) return "cannot open";
  const ssize_t n = ::pread(fd, buffer, 4096, 0);
  ::free(buffer);
  ::close(fd);
  return n > 0 ? "read" : "";
}

TEST(FakeStick, GoesWholeWhenItsDaemonWasKilled) {
  std::string mount;
  {
    FakeStickFile file({.claims = 32 * MiB});
    LoopVolume stick(LoopVolumeOptions{.size = 32 * MiB, .imageFolder = file.Folder()});
    mount = file.Folder();
    ASSERT_EQ(::kill(file.Daemon(), SIGKILL), 0);
    EXPECT_EQ(ReadOrNothing(stick.Disk()), "") << "a read of the stick fails once its daemon is gone";
  }
  EXPECT_FALSE(Contains(ReadWhole("/proc/self/mountinfo"), mount)) << "the dead mount is gone";
  EXPECT_FALSE(fs::exists(mount));
}

}  // namespace
}  // namespace ztest
