#include "platform/fmifs/zero_fill.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fmifs {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Puts the descriptor's O_DIRECT flag back as it was.
class DirectIo {
 public:
  explicit DirectIo(int fd) : fd_(fd), old_(fcntl(fd, F_GETFL)) {
    on_ = old_ >= 0 && fcntl(fd, F_SETFL, old_ | O_DIRECT) == 0;
  }
  ~DirectIo() { Off(); }
  DirectIo(const DirectIo&) = delete;
  DirectIo& operator=(const DirectIo&) = delete;
  bool On() const { return on_; }
  void Off() {
    if (on_) fcntl(fd_, F_SETFL, old_);
    on_ = false;
  }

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

}  // namespace

int ZeroFill(int fd, uint64_t size, const std::function<bool(int)>& onProgress) {
  std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::aligned_alloc(4096, kZeroChunk)));
  if (!buffer) return ENOMEM;
  std::memset(buffer.get(), 0, kZeroChunk);
  if (!onProgress(0)) return ECANCELED;

  DirectIo direct(fd);
  int lastPercent = 0;
  uint64_t done = 0;
  while (done < size) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kZeroChunk, size - done));
    int err = WriteAll(fd, buffer.get(), length, done);
    // A tail that direct I/O cannot take (not a multiple of the device's block) goes buffered.
    if (err == EINVAL && direct.On()) {
      direct.Off();
      err = WriteAll(fd, buffer.get(), length, done);
    }
    if (err) return err;
    done += length;
    const int percent = static_cast<int>(done * 99 / size);  // 100 once the zeros are durable
    if (percent > lastPercent) {
      lastPercent = percent;
      if (!onProgress(percent)) return ECANCELED;
    }
  }
  if (::fsync(fd) != 0) return errno;
  return onProgress(100) ? 0 : ECANCELED;
}

}  // namespace fmifs
