// Zeroing a whole volume before a full format.
#pragma once

#include <cstdint>
#include <functional>

namespace fmifs {

// Request size of the zeroing writes: large direct writes keep the device streaming.
inline constexpr uint32_t kZeroChunk = 8u << 20;

// Writes zeros over the first `size` bytes of the device behind fd, with direct I/O where the
// device takes it, and makes them durable. onProgress gets the percent done (0..100, each value
// once) and returns false to stop. Returns 0, ECANCELED when stopped, or the errno of the failure.
int ZeroFill(int fd, uint64_t size, const std::function<bool(int)>& onProgress);

}  // namespace fmifs
