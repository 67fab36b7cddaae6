// Small things many tests need: sizes, shell commands, whole files, little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

inline constexpr uint64_t MiB = 1ull << 20;
inline constexpr uint64_t GiB = 1ull << 30;

// Runs a shell command line with its output discarded (or captured); answers the exit status.
int Run(const std::string& commandLine, std::string* output = nullptr);
// The same with only the standard output captured, for a tool whose output is data: what it says
// on standard error (ntfs-3g's tools warn there of a locale the system lacks) goes to the test's.
int RunForStdout(const std::string& commandLine, std::string* output);

// The command line that runs a bash script as it stands, quotes and all.
std::string Sh(const std::string& script);

// A word in single quotes for a shell command line (the word holds no quote itself).
std::string Quote(const std::string& s);

// The whole content of a file; empty if it cannot be read (ok, if given, says whether it could).
std::string ReadWhole(const std::string& path, bool* ok = nullptr);
std::vector<uint8_t> ReadWholeBytes(const std::string& path);

// The first line of a file, without its line break; empty if there is none.
std::string FirstLine(const std::string& path);

// The text without the line breaks and blanks at its end (what a command prints after its answer).
std::string TrimEnd(std::string text);

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The unsigned 32-bit little-endian number at a byte offset.
inline uint32_t Le32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
         uint32_t(uint8_t(bytes[at + 3])) << 24;
}

}  // namespace ztest
