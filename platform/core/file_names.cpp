/*
 * Splits file names by hand and reads the program's own path and arguments from /proc/self on each
 * call, keeping nothing between calls.
 */
#include "platform/core/file_names.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace rtl {

bool IsPathDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }

String ExtractFilePath(const String& fileName) {
  // Scans from the end for the last separator; a colon counts only as the second character, so
  // "C:a.txt" gives "C:".
  for (size_t i = fileName.size(); i > 0; --i) {
    const char16_t c = fileName[i - 1];
    if (IsPathDelimiter(c) || (c == u':' && i == 2)) return fileName.substr(0, i);
  }
  return String();
}

String ParamStr0() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no closing zero, so the text is built from the returned length.
  if (n <= 0) return String();
  return FromUtf8(std::string_view(buf, static_cast<size_t>(n)));
}

namespace {

// The program's arguments as the kernel keeps them, each ended by a zero byte.
std::vector<std::string> CommandLine() {
  std::vector<std::string> words;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

}  // namespace

int ParamCount() {
  const size_t words = CommandLine().size();
  // The first word is the program itself and is not counted.
  return words > 0 ? static_cast<int>(words - 1) : 0;
}

String ParamStr(int index) {
  if (index == 0) return ParamStr0();
  const std::vector<std::string> words = CommandLine();
  if (index < 0 || static_cast<size_t>(index) >= words.size()) return String();
  return FromUtf8(words[static_cast<size_t>(index)]);
}

String ProgramFolder() { return ExtractFilePath(ParamStr0()); }

}  // namespace rtl
