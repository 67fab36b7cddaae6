// Zeroing a volume: every byte, with rising progress on the caller's thread, stoppable.
#include "platform/fmifs/zero_fill.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/loop_volume.h"

namespace fmifs {
namespace {

constexpr uint32_t kChunk = 64 * 1024;  // small requests, so a small file makes many of them

class ZeroFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path() + "/volume.img";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, so the descriptor may still be -1.
    if (fd_ >= 0) ::close(fd_);
  }
  // Fills the image with 0xAB bytes.
  void Dirty(uint64_t size) {
    const std::string block(1 << 20, '\xAB');
    for (uint64_t done = 0; done < size; done += block.size()) {
      // The last block is cut to fit: 2449920 bytes go out as two blocks of 1 MiB and one of
      // 352768.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
      ASSERT_EQ(::pwrite(fd_, block.data(), n, static_cast<off_t>(done)), static_cast<ssize_t>(n));
    }
  }
  // How many of the first `size` bytes are zero, and where the first byte that is not lies.
  uint64_t ZeroBytes(uint64_t size, uint64_t* firstOther = nullptr) {
    std::vector<char> buf(1 << 20);
    uint64_t zeros = 0;
    // The value size means that no other byte was found, since real offsets lie below it; the loop
    // relies on this to keep only the first one.
    if (firstOther) *firstOther = size;
    for (uint64_t at = 0; at < size;) {
      const ssize_t n = ::pread(fd_, buf.data(), std::min<uint64_t>(buf.size(), size - at), static_cast<off_t>(at));
      // An error or an early end of the file leaves the count short, so a comparison with the full
      // size fails.
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[static_cast<size_t>(i)] == 0) ++zeros;
        else if (firstOther && *firstOther == size) *firstOther = at + static_cast<uint64_t>(i);
      }
      at += static_cast<uint64_t>(n);
    }
    return zeros;
  }
  char ByteAt(uint64_t at) {
    char c = 0;
    // A failed read gives 0, which cannot pass for the 0xAB that the caller expects.
    return ::pread(fd_, &c, 1, static_cast<off_t>(at)) == 1 ? c : char(0);
  }

  ztest::TempDir dir_{"zorvane-zerofill"};
  std::string path_;
  int fd_ = -1;
};

TEST_F(ZeroFillTest, WritesZerosOverEveryByteWithRisingProgressOnTheCallersThread) {
  // Not a whole number of requests, and a tail of a single sector.
  const uint64_t size = 37 * kChunk + 5 * 4096 + 512;
  // The zeroed range is 2445824 bytes; the 4096 bytes of 0xAB behind it let the check at offset
  // size notice an overrun.
  Dirty(size + 4096);
  std::vector<int> percents;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  ASSERT_EQ(ZeroFill(
                fd_, size,
                [&](int p) {
                  // Or-ing keeps a single call from another thread on record, whatever later calls
                  // do.
                  elsewhere |= std::this_thread::get_id() != caller;
                  percents.push_back(p);
                  return true;
                },
                {kChunk, 4}),
            0);
  uint64_t firstOther = 0;
  EXPECT_EQ(ZeroBytes(size, &firstOther), size) << "first byte left: " << firstOther;
  EXPECT_EQ(ByteAt(size), '\xAB') << "wrote past the end";
  EXPECT_FALSE(elsewhere);
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  // Strictly greater, so a repeated percentage fails as well.
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
}

TEST_F(ZeroFillTest, AStopLetsOnlyTheWritesInFlightFinish) {
  const uint64_t size = 64 * kChunk;
  Dirty(size);
  int stoppedAt = -1;
  EXPECT_EQ(ZeroFill(
                fd_, size,
                [&](int p) {
                  if (p < 25) return true;
                  stoppedAt = p;
                  return false;
                },
                {kChunk, 4}),
            ECANCELED);
  ASSERT_GE(stoppedAt, 25);
  // A stop at 25 percent of 4194304 bytes needs at least 1048576 zeros, or 16 requests, so
  // progress may not run ahead of the writes. The upper limit is then 4194304 * 27 / 99 = 1143901,
  // plus 262144 for four requests: 1406045.
  const uint64_t zeroed = ZeroBytes(size);
  EXPECT_GE(zeroed, size * 25 / 100);
  // What was done when asked, and at most one request more per writer.
  EXPECT_LE(zeroed, size * static_cast<uint64_t>(stoppedAt + 2) / 99 + 4 * kChunk);
}

TEST_F(ZeroFillTest, AStopBeforeTheFirstWriteWritesNothing) {
  Dirty(4 * kChunk);
  // The first report must come before any write, so that refusing it leaves all 262144 bytes at
  // 0xAB.
  EXPECT_EQ(ZeroFill(fd_, 4 * kChunk, [](int) { return false; }, {kChunk, 4}), ECANCELED);
  EXPECT_EQ(ZeroBytes(4 * kChunk), 0u);
}

TEST_F(ZeroFillTest, AFailedWriteAnswersItsErrno) {
  ::close(fd_);
  // A write to a read-only descriptor fails with EBADF, which gives a sure failure without a
  // faulty disk. Keeping it in fd_ lets TearDown close it.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<int> percents;
  EXPECT_EQ(ZeroFill(
                fd_, 8 * kChunk,
                [&](int p) {
                  percents.push_back(p);
                  return true;
                },
                {kChunk, 4}),
            EBADF);
  EXPECT_EQ(percents, std::vector<int>{0}) << "no progress past a failure";
}

}  // namespace
}  // namespace fmifs
