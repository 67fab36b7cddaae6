// Drive discovery on a stick that carries an EFI System Partition beside its volume: the drive box
// offers the volume once and gives the firmware's partition no letter.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/usb_drives.h"
#include "platform/drives/drive_table.h"
#include "platform/rtl/classes.h"
#include "stick.h"

namespace {

using namespace bootsect_test;

// Partitions declared to the kernel for a test, removed again before the loop device goes.
class DeclaredPartitions {
 public:
  DeclaredPartitions(std::string disk, std::string numbers) : disk_(std::move(disk)), numbers_(std::move(numbers)) {
    std::string out;
    if (ztest::Run("partx -a --nr " + numbers_ + " " + disk_, &out) != 0)
      throw std::runtime_error("partx -a failed: " + out);
  }
  ~DeclaredPartitions() { ztest::Run("partx -d --nr " + numbers_ + " " + disk_); }

 private:
  std::string disk_, numbers_;
};

std::vector<std::string> ListedNodes() {
  rtl::TStringList list;
  ListUsbDrives(&list);
  std::vector<std::string> nodes;
  for (int i = 0; i < list.Count(); ++i)
    nodes.push_back(win::drives::DeviceNode(static_cast<char>(list.Get(i)[0])).value_or("?"));
  return nodes;
}

TEST(DriveBox, StickWithTheToolsEspListsItsNtfsVolumeOnly) {
  Stick stick(64 * MiB);
  ASSERT_EQ(RunBootsect("/nt60 E:").status, 0);
  DeclaredPartitions esp(stick.Disk(), "2");
  ztest::FakeSysfs sysfs;
  sysfs.Add(stick.Volume(), ztest::Bus::Usb, true);
  const ztest::ScopedEnv discovered("ZORVANE_DOSDEVICES", std::nullopt);
  EXPECT_EQ(ListedNodes(), std::vector<std::string>{stick.Volume().Device()});
}

// The layout Create makes, its boot partition filled: the stick shows once.
TEST(DriveBox, LaidOutStickWithItsBootPartitionListsItsNtfsVolumeOnly) {
  Stick stick(256 * MiB, MiB, true, 64 * MiB);
  ASSERT_EQ(RunBootsect("/nt60 E:").status, 0);
  std::string type;
  ztest::Run("blkid -o value -s TYPE " + stick.Volume().BootPartition(), &type);
  ASSERT_EQ(type, "vfat\n");
  ztest::FakeSysfs sysfs;
  sysfs.Add(stick.Volume(), ztest::Bus::Usb, true);
  const ztest::ScopedEnv discovered("ZORVANE_DOSDEVICES", std::nullopt);
  EXPECT_EQ(ListedNodes(), std::vector<std::string>{stick.Volume().Device()});
}

TEST(DriveBox, GptStickListsItsDataPartitionOnly) {
  ztest::LoopVolume disk(64 * MiB);
  std::string out;
  ASSERT_EQ(ztest::Run("printf 'label: gpt\\nstart=2048, size=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                       "start=4096, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | "
                       "sfdisk --no-reread --no-tell-kernel -q " + disk.Disk(),
                       &out),
            0)
      << out;
  DeclaredPartitions both(disk.Disk(), "1:2");
  ztest::FakeSysfs sysfs;
  sysfs.Add(disk, ztest::Bus::Usb, true);
  const ztest::ScopedEnv discovered("ZORVANE_DOSDEVICES", std::nullopt);
  EXPECT_EQ(ListedNodes(), std::vector<std::string>{disk.Disk() + "p2"});
}

}  // namespace
