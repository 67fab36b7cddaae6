// zcon_write N: writes N bytes of the pattern to standard output, in blocks of 64 KiB.
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tests/support/pattern.h"

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
  std::vector<char> block(65536);
  ztest::PatternBytes pattern;
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(block.size(), total - done);
    for (size_t i = 0; i < n; ++i) block[i] = pattern.Next();
    for (size_t off = 0; off < n;) {
      const ssize_t w = write(1, block.data() + off, n - off);
      if (w <= 0) return 1;
      off += static_cast<size_t>(w);
    }
    done += n;
  }
  return 0;
}
