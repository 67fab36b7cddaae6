#include "platform/drives/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/drives/mounts.h"
#include "platform/drives/unique_fd.h"

namespace win::writes {
namespace {

struct Counters {
  std::mutex lock;
  std::map<dev_t, uint64_t> pending;  // bytes written per volume since its writeback last started
  unsigned long starts = 0;
};

Counters& TheCounters() {
  static Counters* counters = new Counters;  // written to until the last static closes its file
  return *counters;
}

void StartWriteback(const Target& target, int fd) {
  if (target.deviceNode.empty()) {
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return;
  }
  // Opened for the moment only: a descriptor kept open would stand in the way of a partition
  // table being read again. A FUSE driver holds the device open, so closing it never waits.
  const UniqueFd device(::open(target.deviceNode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (device) sync_file_range(device.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Target TargetOf(int fd) {
  Target target;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return target;
  target.volume = st.st_dev;
  for (const auto& m : mounts::Read()) {
    if (m.dev != st.st_dev) continue;
    if (m.fsType.rfind("fuse", 0) == 0 && m.sourceDevice != 0) target.deviceNode = m.source;
    break;
  }
  return target;
}

void Written(const Target& target, int fd, uint64_t bytes) {
  if (target.volume == 0 || bytes == 0) return;
  auto& c = TheCounters();
  {
    std::lock_guard guard(c.lock);
    uint64_t& pending = c.pending[target.volume];
    pending += bytes;
    if (pending < kWritebackInterval) return;
    pending = 0;
    ++c.starts;
  }
  StartWriteback(target, fd);
}

unsigned long WritebackStarts() {
  auto& c = TheCounters();
  std::lock_guard guard(c.lock);
  return c.starts;
}

}  // namespace win::writes
