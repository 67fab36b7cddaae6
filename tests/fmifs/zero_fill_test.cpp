// Zeroing a volume: every byte, with rising progress, stoppable.
#include "platform/fmifs/zero_fill.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/loop_volume.h"

namespace fmifs {
namespace {

class ZeroFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Path() + "/volume.img";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Fills the image with 0xAB bytes.
  void Dirty(uint64_t size) {
    const std::string block(1 << 20, '\xAB');
    for (uint64_t done = 0; done < size; done += block.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
      ASSERT_EQ(::pwrite(fd_, block.data(), n, static_cast<off_t>(done)), static_cast<ssize_t>(n));
    }
  }
  char ReadByteAt(uint64_t at) {
    char c = 0;
    return ::pread(fd_, &c, 1, static_cast<off_t>(at)) == 1 ? c : char(0);
  }
  uint64_t FirstNonZero(uint64_t size) {
    std::vector<char> buf(1 << 20);
    for (uint64_t at = 0; at < size;) {
      const ssize_t n = ::pread(fd_, buf.data(), std::min<uint64_t>(buf.size(), size - at), static_cast<off_t>(at));
      if (n <= 0) return at;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[static_cast<size_t>(i)] != 0) return at + static_cast<uint64_t>(i);
      at += static_cast<uint64_t>(n);
    }
    return size;
  }

  ztest::TempDir dir_{"zorvane-zerofill"};
  std::string path_;
  int fd_ = -1;
};

TEST_F(ZeroFillTest, WritesZerosOverEveryByteWithRisingProgressToOneHundred) {
  // Not a whole number of requests, and a tail of a single sector.
  const uint64_t size = 3 * kZeroChunk + 5 * 4096 + 512;
  Dirty(size + 4096);
  std::vector<int> percents;
  ASSERT_EQ(ZeroFill(fd_, size, [&](int p) {
              percents.push_back(p);
              return true;
            }),
            0);
  EXPECT_EQ(FirstNonZero(size), size);
  EXPECT_EQ(ReadByteAt(size), '\xAB') << "wrote past the end";
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
}

TEST_F(ZeroFillTest, AStopEndsTheWritingAtOnce) {
  const uint64_t size = 8 * kZeroChunk;
  Dirty(size);
  int calls = 0;
  EXPECT_EQ(ZeroFill(fd_, size, [&](int p) {
              ++calls;
              return p < 25;
            }),
            ECANCELED);
  const uint64_t zeroed = FirstNonZero(size);
  EXPECT_GE(zeroed, size / 4);
  EXPECT_LT(zeroed, size / 2);  // stopped near where it was asked to, not at the end
  EXPECT_LE(calls, 4);
}

TEST_F(ZeroFillTest, AStopBeforeTheFirstWriteWritesNothing) {
  Dirty(kZeroChunk);
  EXPECT_EQ(ZeroFill(fd_, kZeroChunk, [](int) { return false; }), ECANCELED);
  EXPECT_EQ(FirstNonZero(kZeroChunk), 0u);
}

TEST_F(ZeroFillTest, AFailedWriteAnswersItsErrno) {
  ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(ZeroFill(fd_, kZeroChunk, [](int) { return true; }), EBADF);
}

}  // namespace
}  // namespace fmifs
