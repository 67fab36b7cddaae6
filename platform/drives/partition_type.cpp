#include "platform/drives/partition_type.h"

#include <blkid.h>
#include <fcntl.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/drives/sysfs.h"
#include "platform/drives/unique_fd.h"

namespace win {
namespace {

constexpr int kMbrEfiSystem = 0xEF;
constexpr const char* kGptEfiSystem = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";

struct ProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

// Reads the partition's type from its disk's table; may block for as long as the disk is busy.
bool ReadIsEfiSystemPartition(const std::string& diskNode, int number) {
  UniqueFd disk(::open(diskNode.c_str(), O_RDONLY | O_CLOEXEC));
  if (!disk) return false;
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), disk.get(), 0, 0) != 0) return false;
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (!list) return false;
  for (int i = 0; i < blkid_partlist_numof_partitions(list); ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part || blkid_partition_get_partno(part) != number) continue;
    const char* guid = blkid_partition_get_type_string(part);
    if (guid) return strcasecmp(guid, kGptEfiSystem) == 0;
    return blkid_partition_get_type(part) == kMbrEfiSystem;
  }
  return false;
}

struct Pending {
  std::mutex lock;
  std::set<std::string> disks;  // disks whose table is being read by a worker
};

Pending& ThePending() {
  static Pending* pending = new Pending;  // a worker may outlive every static
  return *pending;
}

struct Answer {
  std::mutex lock;
  std::condition_variable done;
  bool ready = false;
  bool esp = false;
};

}  // namespace

bool IsEfiSystemPartition(const std::string& sysfsFolder) {
  const int number = static_cast<int>(sysfs::NumberIn(sysfsFolder + "/partition"));
  if (number <= 0) return false;
  const std::string diskNode = sysfs::DeviceNodeOf(sysfs::DirName(sysfsFolder));
  auto& pending = ThePending();
  {
    std::lock_guard guard(pending.lock);
    if (!pending.disks.insert(diskNode).second) return false;  // still stuck on an earlier read
  }
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, diskNode, number] {
      const bool esp = ReadIsEfiSystemPartition(diskNode, number);
      {
        auto& p = ThePending();
        std::lock_guard guard(p.lock);
        p.disks.erase(diskNode);
      }
      std::lock_guard guard(answer->lock);
      answer->esp = esp;
      answer->ready = true;
      answer->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(pending.lock);
    pending.disks.erase(diskNode);
    return ReadIsEfiSystemPartition(diskNode, number);
  }
  std::unique_lock wait(answer->lock);
  answer->done.wait_for(wait, std::chrono::milliseconds(kPartitionTableWaitMs), [&] { return answer->ready; });
  return answer->ready && answer->esp;
}

}  // namespace win
