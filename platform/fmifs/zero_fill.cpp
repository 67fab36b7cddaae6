#include "platform/fmifs/zero_fill.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drives/unique_fd.h"

namespace fmifs {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Sets O_DIRECT on the descriptor for the object's life, if the device takes it.
class DirectIo {
 public:
  explicit DirectIo(int fd) : fd_(fd), old_(fcntl(fd, F_GETFL)) {
    on_ = old_ >= 0 && fcntl(fd, F_SETFL, old_ | O_DIRECT) == 0;
  }
  ~DirectIo() {
    if (on_) fcntl(fd_, F_SETFL, old_);
  }
  DirectIo(const DirectIo&) = delete;
  DirectIo& operator=(const DirectIo&) = delete;
  bool On() const { return on_; }

 private:
  int fd_;
  int old_;
  bool on_ = false;
};

int WriteAll(int fd, const char* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

// The writers' shared state: which request is next, how far the volume is done, how it ended.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t written = 0;  // bytes
  int error = 0;
  int running = 0;
  std::atomic<uint64_t> next{0};  // the next request's index
  std::atomic<bool> stop{false};
};

}  // namespace

int ZeroFill(int fd, uint64_t size, const std::function<bool(int)>& onProgress, const ZeroFillOptions& options) {
  const uint64_t chunk = std::max<uint64_t>(options.Chunk / 4096 * 4096, 4096);  // aligned for direct I/O
  std::unique_ptr<char, FreeDeleter> zeros(static_cast<char*>(std::aligned_alloc(4096, chunk)));
  if (!zeros) return ENOMEM;
  std::memset(zeros.get(), 0, chunk);
  if (!onProgress(0)) return ECANCELED;

  const DirectIo direct(fd);
  const uint64_t requests = (size + chunk - 1) / chunk;
  Shared shared;
  // Several requests in flight keep the device's queue full; one writer would wait out each one.
  auto writer = [&] {
    for (;;) {
      const uint64_t index = shared.next.fetch_add(1);
      if (index >= requests || shared.stop.load()) break;
      const uint64_t offset = index * chunk;
      const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk, size - offset));
      int err = WriteAll(fd, zeros.get(), length, offset);
      // A tail that direct I/O cannot take (not a multiple of the device's block) goes buffered
      // through a descriptor of its own, so the others keep writing directly.
      if (err == EINVAL && direct.On()) {
        const win::UniqueFd buffered(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC));
        err = !buffered ? errno : WriteAll(buffered.get(), zeros.get(), length, offset);
        if (!err && ::fdatasync(buffered.get()) != 0) err = errno;
      }
      std::lock_guard guard(shared.lock);
      if (err && !shared.error) shared.error = err;
      if (err) shared.stop = true;
      else shared.written += length;
      shared.changed.notify_one();
    }
    std::lock_guard guard(shared.lock);
    --shared.running;
    shared.changed.notify_one();
  };

  std::vector<std::thread> writers;
  {
    std::lock_guard guard(shared.lock);
    shared.running = static_cast<int>(std::min<uint64_t>(std::max(options.Writers, 1), requests));
  }
  for (int i = 0, n = shared.running; i < n; ++i) writers.emplace_back(writer);

  // The caller's callback runs here, on the caller's thread, as the library's protocol wants.
  int lastPercent = 0;
  bool cancelled = false;
  {
    std::unique_lock guard(shared.lock);
    while (shared.running > 0) {
      shared.changed.wait(guard);
      const int percent = size ? static_cast<int>(shared.written * 99 / size) : 99;  // 100 after the flush
      if (percent > lastPercent && !cancelled && !shared.error) {
        lastPercent = percent;
        guard.unlock();
        if (!onProgress(percent)) {
          cancelled = true;
          shared.stop = true;
        }
        guard.lock();
      }
    }
  }
  for (auto& w : writers) w.join();
  if (cancelled) return ECANCELED;
  if (shared.error) return shared.error;
  // Direct writes are on the device already; buffered ones must get there before the formatter
  // opens the device, whose closing flush then makes everything durable at once.
  if (!direct.On() && ::fdatasync(fd) != 0) return errno;
  return onProgress(100) ? 0 : ECANCELED;
}

}  // namespace fmifs
