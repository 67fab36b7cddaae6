/*
 * Makes the inputs of the 7-Zip tests and reduces their results to values that are easy to
 * compare. Files are generated from a seed, so equal arguments give equal bytes, and Digest turns
 * an extracted tree into sizes and hashes. For names that genisoimage cannot be given,
 * MakeUdfImage builds the image first and PatchUdfName then edits it in place. The ASSERT checks
 * in the void helpers record a fatal failure but return only from the helper itself, so the
 * calling test runs on.
 */
#include "tests/sevenzip/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/exceptions.h"

namespace fs = std::filesystem;

namespace ztest7z {

std::string FakeLibrary(const std::string& name) { return std::string(ZORVANE_TEST_BIN_DIR) + "/fake7z/" + name; }

void WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The generator would stay at zero forever if it started there. The 32-bit seed changes only the
  // low half of the constant, so the state cannot begin as zero.
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  std::vector<char> block(1 << 16);
  while (size > 0) {
    for (size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&block[i], &state, 8);
    }
    // The last block is cut to what remains: 100000 bytes are written as 65536 and then 34464.
    const size_t n = size < block.size() ? size_t(size) : block.size();
    out.write(block.data(), std::streamsize(n));
    size -= n;
  }
  ASSERT_TRUE(out.good()) << path;
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeUdfImage(const std::string& sourceDir, const std::string& image) {
  std::string output;
  const int rc = ztest::Run("genisoimage -quiet -udf -J -R -input-charset utf-8 -o '" + image + "' '" + sourceDir + "'",
                            &output);
  ASSERT_EQ(rc, 0) << output;
}

namespace {

// The register starts at 0 and takes the high bit first. The single byte 0x01 is shifted up to
// 0x8000 in seven steps, and the eighth yields 0x1021.
uint16_t Crc16(const uint8_t* p, size_t n) {  // CRC-CCITT, as UDF descriptor tags carry it
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

uint16_t Le16(const std::string& d, size_t at) { return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8); }

}  // namespace

int PatchUdfName(const std::string& image, const std::string& from, const std::string& to) {
  // An equal length keeps every offset and length field in the image valid, so only the name, the
  // CRC and the checksum need to change.
  if (from.size() != to.size()) return 0;
  std::string d = ztest::ReadWhole(image);
  const std::string name = "\x08" + from;  // compression id 8: one byte a character
  int patched = 0;
  constexpr uint16_t kFileIdentifierTag = 257;
  // Descriptors start on 4-byte boundaries, and 38 bytes is the fixed part of a file identifier.
  for (size_t at = 0; at + 38 <= d.size(); at += 4) {
    if (Le16(d, at) != kFileIdentifierTag) continue;
    const size_t nameLength = uint8_t(d[at + 19]);
    // The name follows the fixed part and a variable area whose length stands at offset 36.
    const size_t nameAt = at + 38 + Le16(d, at + 36);
    // The stored length counts the compression byte too, so a two-letter name has length 3.
    if (nameLength != name.size() || d.compare(nameAt, nameLength, name) != 0) continue;
    d.replace(nameAt + 1, to.size(), to);
    // The CRC has to be stored before the checksum is summed, because the checksum covers bytes 8
    // and 9, where the CRC lies. Byte 4 holds the checksum itself and is left out of the sum.
    const uint16_t crcLength = Le16(d, at + 10);
    const uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(d.data() + at + 16), crcLength);
    d[at + 8] = char(crc & 0xFF);
    d[at + 9] = char(crc >> 8);
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + uint8_t(d[at + i]));
    d[at + 4] = char(sum);
    ++patched;
  }
  std::ofstream(image, std::ios::binary | std::ios::trunc) << d;
  return patched;
}

std::map<std::string, std::string> Digest(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a, 64 bits
    uint64_t size = 0;
    char buf[1 << 16];
    // The final read usually comes up short and fails, so gcount decides whether bytes are left to
    // hash. A file of 100000 bytes gives 65536, then a failed read with 34464, then 0, which ends
    // the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) hash = (hash ^ uint8_t(buf[i])) * 0x100000001B3ull;
      size += uint64_t(in.gcount());
    }
    out[fs::relative(entry.path(), root).string()] = std::to_string(size) + ":" + std::to_string(hash);
  }
  return out;
}

bool IsMapped(const std::string& fragment) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

// Only rtl::Exception is turned into text; another exception type passes through to the caller.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    return rtl::ToUtf8(e.Message());
  }
  return "(nothing raised)";
}

}  // namespace ztest7z
