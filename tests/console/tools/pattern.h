// The bytes zcon_write writes: printable text in lines of 64, so any loss or reordering shows.
#pragma once

#include <cstddef>

inline char PatternByte(size_t i) {
  if (i % 64 == 63) return '\n';
  return static_cast<char>('a' + (i * 7 + i / 64) % 26);
}
