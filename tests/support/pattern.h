// Bytes that show any loss, reordering or stale copy: letters drawn from a seeded generator, a line
// break after every 63, so they also pass unchanged through a pipe, a console and a code page.
// Header only: the small console tools write them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace ztest {

// The bytes of one seed, one after another.
class PatternBytes {
 public:
  explicit PatternBytes(uint64_t seed = 0) : random_(seed) {}
  char Next() { return at_++ % 64 == 63 ? '\n' : static_cast<char>('a' + random_() % 26); }

 private:
  std::mt19937_64 random_;
  uint64_t at_ = 0;
};

// The first `size` bytes of the seed's pattern.
inline std::string Pattern(size_t size, uint64_t seed = 0) {
  PatternBytes bytes(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = bytes.Next();
  return text;
}

}  // namespace ztest
