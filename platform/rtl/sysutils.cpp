/*
 * Turns numbers, sizes and system error codes into text, and resolves, tests and creates paths.
 * The number functions share one digit writer, and the size text builds on them. File tests and
 * folder creation first translate the name to a native path and answer false when there is none;
 * expanding a name works on its text alone, so the file need not exist.
 */
#include "platform/rtl/sysutils.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>  // getcwd

#include <cstdio>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/paths.h"

namespace rtl {

String Format(const String& pattern, std::initializer_list<String> args) {
  String out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A %s with no argument left stays in the text, and surplus arguments are dropped. Inserted
    // text is not scanned again, so a file name containing %s comes out unchanged.
    if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u's' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

namespace {

String DecimalText(uint64_t magnitude, bool negative) {
  // Twenty digits hold the largest value, 18446744073709551615. They are produced lowest first and
  // copied out backwards; the do loop runs once even for 0, giving "0".
  char16_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String out;
  if (negative) out.push_back(u'-');
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

}  // namespace

String IntToStr(int32_t value) { return IntToStr(int64_t{value}); }
// The magnitude is taken unsigned, so the most negative value needs no special case.
String IntToStr(int64_t value) {
  return value < 0 ? DecimalText(uint64_t{0} - static_cast<uint64_t>(value), true)
                   : DecimalText(static_cast<uint64_t>(value), false);
}
String IntToStr(uint32_t value) { return DecimalText(value, false); }
String IntToStr(uint64_t value) { return DecimalText(value, false); }

String OneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return FromUtf8(text);
}

String SizeText(uint64_t bytes) {
  constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
  // Whole megabytes are cut, not rounded: one byte below 1 GB gives "1023 MB", while 1.5 * 2^30
  // bytes give "1.5 GB".
  if (bytes < kGiB) return IntToStr(bytes / kMiB) + u" MB";
  return OneDecimal(static_cast<double>(bytes) / static_cast<double>(kGiB)) + u" GB";
}

String IncludeTrailingPathDelimiter(const String& path) {
  if (!path.empty() && IsPathDelimiter(path.back())) return path;
  return path + (win::UsesDriveLetters(path) ? u'\\' : u'/');
}

namespace {

bool IsAbsolute(const String& path) {
  return (!path.empty() && IsPathDelimiter(path[0])) || win::UsesDriveLetters(path);
}

// Resolves "." and ".." lexically in a path that uses '/' separators and starts with one.
String NormalizeUnixPath(const String& path) {
  std::vector<String> parts;
  String part;
  // Ends one path part: "/a/./b/../c" keeps a, skips ".", adds b, drops it at ".." and adds c,
  // giving "/a/c". A ".." at the root has nothing to drop and is ignored, as are the empty parts
  // between doubled separators.
  auto flush = [&] {
    if (part.empty() || part == u".") {
    } else if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char16_t c : path) {
    if (IsPathDelimiter(c)) flush();
    else part.push_back(c);
  }
  // The last part has no separator after it to end it.
  flush();
  String out;
  for (const auto& p : parts) out += u"/" + p;
  // A trailing separator in the input is kept, and a path that folds away entirely becomes "/".
  if (out.empty() || (!path.empty() && IsPathDelimiter(path.back()))) out += u"/";
  return out;
}

}  // namespace

String ExpandFileName(const String& fileName) {
  if (fileName.empty()) return fileName;
  // Drive-letter names go back as given; the normalizer would put a "/" in front of them.
  if (win::UsesDriveLetters(fileName)) return fileName;
  if (IsAbsolute(fileName)) return NormalizeUnixPath(fileName);
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return fileName;
  return NormalizeUnixPath(FromUtf8(cwd) + u"/" + fileName);
}

bool FileExists(const String& fileName) {
  const auto native = win::NativePath(fileName);
  struct stat st;
  return native && stat(native->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const String& folder) {
  const auto native = win::NativePath(folder);
  struct stat st;
  return native && stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const String& folder) {
  const auto native = win::NativePath(folder);
  if (!native || native->empty()) return false;
  std::string path = *native;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // For "/a/b" this makes "/a", then "/a/b"; starting at 1 avoids an empty prefix for the root.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string prefix = path.substr(0, pos);
      // An existing name is no failure here, even if it is a plain file; the stat after the loop
      // decides whether the result is a folder.
      if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

String UpperCase(const String& text) {
  String out = text;
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return out;
}

String SysErrorMessage(uint32_t code) {
  WCHAR buffer[1024];
  // Inserts are ignored because no arguments are passed: a %1 in a system text stays as it is. A
  // failed call returns 0, which leaves the text empty.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 nullptr, code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  String text(buffer, n);
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

}  // namespace rtl
