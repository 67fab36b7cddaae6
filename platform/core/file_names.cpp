/*
 * Cuts the folder out of a file name, and does the same to the running program's path from
 * /proc/self/exe.
 */
#include "platform/core/file_names.h"

#include <limits.h>
#include <unistd.h>

namespace rtl {

bool IsPathDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }

String ExtractFilePath(const String& fileName) {
  for (size_t i = fileName.size(); i > 0; --i) {
    const char16_t c = fileName[i - 1];
    // A colon counts only as the second character: "C:a.txt" gives "C:", but "ab:c" gives an empty
    // string.
    if (IsPathDelimiter(c) || (c == u':' && i == 2)) return fileName.substr(0, i);
  }
  return String();
}

String ParamStr0() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return String();
  return FromUtf8(std::string_view(buf, static_cast<size_t>(n)));
}

String ProgramFolder() { return ExtractFilePath(ParamStr0()); }

}  // namespace rtl
