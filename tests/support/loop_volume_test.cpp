// The loop-device fixture on a machine where other programs use loop devices too: a recycled
// loop number may carry partitions its last user left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/blkpg.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace ztest {
namespace {

namespace fs = std::filesystem;

// Partition number -> (start, sectors) as the kernel lists them for a disk.
std::map<int, std::pair<long long, long long>> Partitions(const std::string& diskName) {
  std::map<int, std::pair<long long, long long>> parts;
  std::error_code ec;
  for (auto entry = fs::directory_iterator("/sys/block/" + diskName, ec); !ec && entry != fs::directory_iterator();
       entry.increment(ec)) {
    const std::string number = FirstLine(entry->path() / "partition");
    if (number.empty()) continue;
    parts[std::stoi(number)] = {std::stoll(FirstLine(entry->path() / "start")),
                                std::stoll(FirstLine(entry->path() / "size"))};
  }
  return parts;
}

bool Bound(const std::string& diskName) { return fs::exists("/sys/block/" + diskName + "/loop/backing_file"); }

int Declare(int fd, int op, int number, long long start, long long length) {
  struct blkpg_partition part;
  std::memset(&part, 0, sizeof part);
  part.start = start, part.length = length, part.pno = number;
  struct blkpg_ioctl_arg arg;
  std::memset(&arg, 0, sizeof arg);
  arg.op = op, arg.datalen = sizeof part, arg.data = &part;
  return ioctl(fd, BLKPG, &arg);
}

// What a careless program leaves behind: a free loop device that still lists partitions,
// declared by hand on a device the kernel does not scan, then unbound without removing them.
// When the object goes, a stale node nobody took is bound once more and emptied.
class StaleLoopNode {
 public:
  explicit StaleLoopNode(const std::vector<std::pair<long long, long long>>& partitions) {
    image_ = dir_.Path() + "/stale.img";
    const int image = ::open(image_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    EXPECT_EQ(::ftruncate(image, 64 * MiB), 0);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
      const int n = ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      const int fd = ::open(("/dev/loop" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (ioctl(fd, LOOP_SET_FD, image) == 0) {
        name_ = "loop" + std::to_string(n);
        // Bound by us, the node is ours: partitions another program left on it go first, or
        // declaring ours over them fails.
        for (const auto& part : Partitions(name_)) Declare(fd, BLKPG_DEL_PARTITION, part.first, 0, 0);
        int number = 1;
        for (const auto& [start, length] : partitions)
          EXPECT_EQ(Declare(fd, BLKPG_ADD_PARTITION, number++, start, length), 0) << std::strerror(errno);
        EXPECT_EQ(ioctl(fd, LOOP_CLR_FD), 0) << std::strerror(errno);
      }
      ::close(fd);
    }
    ::close(control);
    ::close(image);
  }

  ~StaleLoopNode() {
    if (name_.empty() || Partitions(name_).empty()) return;
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    const int fd = ::open(("/dev/" + name_).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && image >= 0 && ioctl(fd, LOOP_SET_FD, image) == 0) {
      for (const auto& part : Partitions(name_)) Declare(fd, BLKPG_DEL_PARTITION, part.first, 0, 0);
      ioctl(fd, LOOP_CLR_FD);
    }
    if (fd >= 0) ::close(fd);
    if (image >= 0) ::close(image);
  }

  const std::string& Name() const { return name_; }

 private:
  TempDir dir_{"zorvane-stale"};
  std::string image_, name_;
};

TEST(LoopVolumeTest, AWholeDiskVolumeOnANodeWithLeftOverPartitionsStartsWithNone) {
  StaleLoopNode stale({{MiB, 8 * MiB}, {16 * MiB, 8 * MiB}});
  ASSERT_FALSE(stale.Name().empty()) << "no loop device to leave partitions on";
  // Another program may bind the free node at once and clear it, as our fixture does.
  if (Partitions(stale.Name()).empty()) GTEST_SKIP() << "another program took " << stale.Name() << " first";
  // mkfs.fat refuses a whole disk that lists partitions: the volume is made only when the
  // fixture removed them first.
  LoopVolume volume(32 * MiB, "fat32", "FRESH");
  if (volume.DiskName() != stale.Name()) GTEST_SKIP() << "another program took " << stale.Name() << " first";
  EXPECT_TRUE(Partitions(volume.DiskName()).empty());
  EXPECT_EQ(volume.Device(), volume.Disk());
  std::string label;
  EXPECT_EQ(ztest::Run("blkid -p -o value -s LABEL " + volume.Device(), &label), 0) << label;
  EXPECT_EQ(label, "FRESH\n");
}

TEST(LoopVolumeTest, APartitionedVolumeOnANodeWithLeftOverPartitionsHasOnlyItsOwn) {
  // A first partition where ours goes, with another size, and one more after it.
  StaleLoopNode stale({{4 * MiB, 4 * MiB}, {40 * MiB, 8 * MiB}});
  ASSERT_FALSE(stale.Name().empty()) << "no loop device to leave partitions on";
  if (Partitions(stale.Name()).empty()) GTEST_SKIP() << "another program took " << stale.Name() << " first";
  LoopVolume volume(LoopVolumeOptions{48 * MiB, "exfat", "OWN", true});
  if (volume.DiskName() != stale.Name()) GTEST_SKIP() << "another program took " << stale.Name() << " first";
  const auto parts = Partitions(volume.DiskName());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts.begin()->first, 1);
  EXPECT_EQ(parts.begin()->second, std::make_pair(2048ll, static_cast<long long>(47 * MiB / 512)));
  EXPECT_EQ(volume.Device(), volume.Disk() + "p1");
  EXPECT_EQ(volume.Size(), static_cast<uint64_t>(47 * MiB));
  std::string label;
  EXPECT_EQ(ztest::Run("blkid -p -o value -s LABEL " + volume.Device(), &label), 0) << label;
  EXPECT_EQ(label, "OWN\n");
}

// A stick of 4096-byte logical sectors: the device, its table and its file systems count them.
TEST(LoopVolumeTest, AVolumeOf4096ByteSectorsIsLaidOutInThem) {
  struct Row {
    uint64_t bootPartition;  // 0: one partition to the end
  };
  for (const Row row : {Row{0}, Row{16 * MiB}}) {
    LoopVolumeOptions options;
    options.size = 64 * MiB;
    options.fsType = "ntfs";
    options.partitioned = true;
    options.bootPartitionSize = row.bootPartition;
    options.sectorSize = 4096;
    LoopVolume volume(options);
    EXPECT_EQ(FirstLine("/sys/block/" + volume.DiskName() + "/queue/logical_block_size"), "4096");
    const std::string mbr = ReadWhole(volume.Disk()).substr(0, 512);
    EXPECT_EQ(Le32(mbr, 446 + 8), MiB / 4096) << "the volume's entry counts 4096-byte sectors";
    EXPECT_EQ(Le32(mbr, 446 + 12), (64 * MiB - MiB - row.bootPartition) / 4096);
    const auto parts = Partitions(volume.DiskName());
    ASSERT_EQ(parts.size(), row.bootPartition ? 2u : 1u);
    EXPECT_EQ(parts.at(1), std::make_pair(2048ll, static_cast<long long>((63 * MiB - row.bootPartition) / 512)));
    if (row.bootPartition) {
      EXPECT_EQ(uint8_t(mbr[462 + 4]), 0xEF);
      EXPECT_EQ(Le32(mbr, 462 + 8), (64 * MiB - row.bootPartition) / 4096);
      EXPECT_EQ(Le32(mbr, 462 + 12), row.bootPartition / 4096);
      EXPECT_EQ(parts.at(2).second, static_cast<long long>(row.bootPartition / 512));
    }
    // NTFS of 4096-byte sectors (bytes per sector at offset 11 of its boot sector).
    const std::string boot = ReadWhole(volume.Device()).substr(0, 512);
    EXPECT_EQ(uint8_t(boot[11]) | uint8_t(boot[12]) << 8, 4096);
  }
}

TEST(LoopVolumeTest, APartitionedVolumeLeavesNoPartitionBehind) {
  std::string disk;
  {
    LoopVolume volume(LoopVolumeOptions{32 * MiB, "fat32", "", true});
    disk = volume.DiskName();
    ASSERT_EQ(Partitions(disk).size(), 1u);
    volume.Mount();
  }
  // Read the partitions before the binding: when somebody else bound the number in between,
  // what is listed may be theirs.
  const auto left = Partitions(disk);
  if (Bound(disk)) GTEST_SKIP() << "another program took " << disk << " at once";
  EXPECT_TRUE(left.empty()) << left.size() << " partitions left on " << disk;
}

TEST(LoopVolumeTest, VolumesAttachedAtTheSameTimeEachGetADeviceOfTheirOwn) {
  // Threads ask for a free device at the same moment and are told the same number: all but one
  // must be refused by the kernel and ask again.
  std::mutex mutex;
  std::vector<std::unique_ptr<LoopVolume>> volumes;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        try {
          auto volume = std::make_unique<LoopVolume>(LoopVolumeOptions{8 * MiB, "", "", (t + i) % 2 == 1});
          std::lock_guard<std::mutex> lock(mutex);
          volumes.push_back(std::move(volume));
        } catch (const std::exception& e) {
          std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(e.what());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(volumes.size(), 12u);
  for (size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(FirstLine("/sys/block/" + volumes[i]->DiskName() + "/loop/backing_file"), volumes[i]->Image());
    for (size_t j = 0; j < i; ++j) EXPECT_NE(volumes[i]->Disk(), volumes[j]->Disk());
  }
}

}  // namespace
}  // namespace ztest
