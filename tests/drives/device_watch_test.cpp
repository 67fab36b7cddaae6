// The device watch: what the kernel announces of block devices, and the links and entries of the
// drive tables that stand in for the system's, each reach the watch.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/drives/device_watch.h"
#include "tests/support/loop_volume.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits up to the time given for an announcement that TakeChanges counts.
bool ChangeWithin(win::DeviceWatch& watch, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{watch.Fd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0 && watch.TakeChanges()) return true;
  }
}

// Takes what is pending and anything that follows within a moment.
void Drain(win::DeviceWatch& watch) {
  while (ChangeWithin(watch, 200)) {
  }
}

// Loop devices are virtual, not USB: their attach and detach are still announced, which is what
// lets a virtual stick come and go.
TEST(DeviceWatch, SeesLoopDevicesAttachedAndDetached) {
  ztest::ScopedEnv noLinks("ZORVANE_DOSDEVICES", std::nullopt), realSysfs("ZORVANE_SYSFS", std::nullopt);
  win::DeviceWatch watch;
  ASSERT_GE(watch.Fd(), 0) << "the kernel's uevent socket could not be opened";
  for (const bool partitioned : {false, true}) {
    SCOPED_TRACE(partitioned ? "partitioned" : "whole disk");
    Drain(watch);
    ztest::LoopVolumeOptions options;
    options.size = 16ull << 20;
    options.partitioned = partitioned;
    auto volume = std::make_unique<ztest::LoopVolume>(options);
    EXPECT_TRUE(ChangeWithin(watch, 5000)) << "attaching " << volume->Disk() << " was not seen";
    Drain(watch);
    volume.reset();
    EXPECT_TRUE(ChangeWithin(watch, 5000)) << "detaching was not seen";
  }
}

// A link made or removed in the ZORVANE_DOSDEVICES folder, or an entry in the fake sysfs, is a
// drive that came or went there.
TEST(DeviceWatch, SeesTheLinksOfTheStandInTables) {
  ztest::DosDevices dos;
  ztest::FakeSysfs sysfs;
  win::DeviceWatch watch;
  ASSERT_GE(watch.Fd(), 0);
  struct Row {
    const char* name;
    fs::path link;
  } rows[] = {{"drive link", fs::path(dos.Path()) / "q::"}, {"sysfs entry", fs::path(sysfs.Root()) / "class/block/zq9"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drain(watch);
    fs::create_symlink("/dev/null", row.link);
    EXPECT_TRUE(ChangeWithin(watch, 2000)) << "made";
    Drain(watch);
    fs::remove(row.link);
    EXPECT_TRUE(ChangeWithin(watch, 2000)) << "removed";
  }
}

}  // namespace
