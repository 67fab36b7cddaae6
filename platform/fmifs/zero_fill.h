// Zeroing a whole volume before a full format.
#pragma once

#include <cstdint>
#include <functional>

namespace fmifs {

struct ZeroFillOptions {
  // Direct writes of 1 MiB, four in flight: the device's queue never runs dry between two
  // writes, which is where a single writer of the same size (dd) loses its time.
  uint32_t Chunk = 1u << 20;  // bytes per write
  int Writers = 4;            // writes in flight at once
};

// Writes zeros over the first `size` bytes of the device behind fd, with direct I/O where the
// device takes it (buffered writes are flushed to the device before it returns). onProgress runs
// on the calling thread with the percent done (0..100, rising) and returns false to stop; the
// writes in flight then finish and no new one starts. Returns 0, ECANCELED when stopped, or the
// errno of the first failed write.
int ZeroFill(int fd, uint64_t size, const std::function<bool(int)>& onProgress, const ZeroFillOptions& options = {});

}  // namespace fmifs
