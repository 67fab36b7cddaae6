// Discovery's reads of a disk (its partition table, for the firmware's partition; its first
// sectors, for a live image written over it) never wait while the disk is busy writing: a sync
// holds every opener of the disk until its writeback ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drives/partition_type.h"
#include "platform/drives/posix.h"
#include "platform/drives/sysfs.h"
#include "platform/drives/volume_scan.h"
#include "tests/support/loop_volume.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kThrottle = "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device";

// Limits writes to a disk to bytesPerSecond while it lives (the cgroup v1 throttle of the root group).
class WriteThrottle {
 public:
  WriteThrottle(const std::string& disk, unsigned long bytesPerSecond) {
    struct stat st {};
    if (::stat(disk.c_str(), &st) != 0) return;
    rule_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::ofstream out(kThrottle);
    out << rule_ << " " << bytesPerSecond << std::endl;
    ok_ = out.good();
  }
  ~WriteThrottle() {
    if (!rule_.empty()) std::ofstream(kThrottle) << rule_ << " 0" << std::endl;
  }
  bool Ok() const { return ok_; }

 private:
  std::string rule_;
  bool ok_ = false;
};

TEST(BusyDisk, ItsPartitionTableIsNotWaitedFor) {
  if (::access(kThrottle, W_OK) != 0) GTEST_SKIP() << "no cgroup v1 write throttle here";
  ztest::LoopVolumeOptions options;
  options.partitioned = true;
  ztest::LoopVolume volume(options);
  const auto sysfs = win::posix::RealPath("/sys/class/block/" + volume.Name());
  ASSERT_TRUE(sysfs);
  std::vector<std::thread> waiting;
  int part = -1;  // closed only once the throttle is gone: the last close waits for the writeback
  bool busy = false;
  {
    WriteThrottle throttle(volume.Disk(), 1 << 20);
    ASSERT_TRUE(throttle.Ok());
    part = ::open(volume.Device().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(part, 0);
    const std::vector<char> data(16 << 20, 'x');
    ASSERT_EQ(::pwrite(part, data.data(), data.size(), 0), ssize_t(data.size()));
    waiting.emplace_back([] { ::sync(); });
    // Wait until opening the disk really blocks behind the sync.
    for (int i = 0; i < 30 && !busy; ++i) {
      auto opened = std::make_shared<std::atomic<bool>>(false);
      waiting.emplace_back([opened, disk = volume.Disk()] {
        const int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        *opened = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      busy = !*opened;
    }
    if (busy) {
      const auto t0 = Clock::now();
      EXPECT_FALSE(win::IsEfiSystemPartition(*sysfs));
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      EXPECT_LT(ms, 1000) << "discovery waited for the busy disk";
      // A second look while the first read still hangs answers at once.
      const auto t1 = Clock::now();
      EXPECT_FALSE(win::IsEfiSystemPartition(*sysfs));
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t1).count(), 100);
      // The whole scan, on a sysfs root that shows this disk alone: its partition is listed, and
      // the look at the disk's first sectors (a live image?) is not waited for either.
      ztest::TempDir root("zorvane-busy-sysfs");
      ASSERT_EQ(::mkdir((root.Path() + "/class").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((root.Path() + "/class/block").c_str(), 0755), 0);
      for (const std::string& name : {volume.DiskName(), volume.Name()})
        ASSERT_EQ(::symlink(("/sys/class/block/" + name).c_str(), (root.Path() + "/class/block/" + name).c_str()), 0);
      const auto t2 = Clock::now();
      const auto volumes = win::drives::ScanVolumes(root.Path());
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t2).count(), 1000)
          << "the scan waited for the busy disk";
      ASSERT_EQ(volumes.size(), 1u);
      EXPECT_EQ(volumes[0].node, volume.Device());
    }
  }
  // The throttle is gone: the sync and the blocked opens end soon.
  for (auto& t : waiting) t.join();
  if (part >= 0) ::close(part);
  if (!busy) GTEST_SKIP() << "the disk could not be made busy";
}

}  // namespace
