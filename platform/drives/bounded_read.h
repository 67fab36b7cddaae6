// Reads of a disk that discovery may not wait for: opening a disk waits while a sync waits for
// the disk's writeback, which on a slow stick lasts minutes, and discovery must not wait on
// another device.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace win {

// How long discovery waits for one read of a disk.
constexpr int kPartitionTableWaitMs = 200;

// Runs read on a worker and waits for its answer at most waitMs. No value when it did not answer
// in time: the read goes on in the background, and no read of the same key (the disk's node) is
// started while it is pending: a disk that hangs is not waited for again (that call too answers no
// value, at once).
std::optional<bool> AnswerWithin(const std::string& key, std::function<bool()> read,
                                 int waitMs = kPartitionTableWaitMs);

}  // namespace win
