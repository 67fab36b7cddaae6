/*
 * Wraps POSIX calls so that callers get a whole result or a plain failure. The tool search splits
 * PATH, joins each folder with the name and tests the candidate on disk. Positioned reads and
 * writes share one retry loop, and zeroing feeds that loop from a constant buffer. Descriptors
 * stay the caller's: none is opened or closed here, and their file positions do not move.
 */
#include "platform/drives/posix.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace win::posix {

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::vector<std::string> SplitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a::b" the pieces tried are [0,1), the empty [2,2) and [3,4); start then becomes 5, past
  // the size of 4, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> SplitFolderList(std::string_view list) { return SplitNonEmpty(list, ':'); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // The regular-file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindTool(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? std::optional(name) : std::nullopt;
  const char* path = ::getenv("PATH");
  auto folders = SplitFolderList(path ? path : "");
  for (const char* system : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) folders.emplace_back(system);
  for (const auto& folder : folders) {
    std::string candidate = JoinPath(folder, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {

template <typename Byte, typename Transfer>
bool TransferAll(int fd, Byte* data, size_t size, uint64_t offset, Transfer transfer) {
  while (size > 0) {
    const ssize_t n = transfer(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A transfer of 0 bytes is no error to the system and leaves errno alone, so it is set here
      // for the caller.
      if (n == 0) errno = EIO;
      return false;
    }
    // All three move together: after 1000 of 4096 bytes at offset 512, the next call asks for 3096
    // at 1512.
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  return TransferAll(fd, static_cast<const char*>(data), size, offset, ::pwrite);
}

bool ReadAllAt(int fd, void* data, size_t size, uint64_t offset) {
  return TransferAll(fd, static_cast<char*>(data), size, offset, ::pread);
}

bool ZeroAt(int fd, uint64_t offset, uint64_t length) {
  // One buffer of 1 MiB serves every call, so a range of 2.5 MiB takes two full writes and one of
  // half a MiB.
  static const std::vector<char> zeros(1u << 20, 0);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    if (!WriteAllAt(fd, zeros.data(), n, offset)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace win::posix
