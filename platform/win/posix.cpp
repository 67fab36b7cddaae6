/*
 * Small file system helpers around realpath, stat and access. FindTool combines the others: it
 * splits PATH, joins each folder with the name and returns the first candidate that is an
 * executable file.
 */
#include "platform/win/posix.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win::posix {

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::vector<std::string> SplitFolderList(std::string_view list) {
  std::vector<std::string> folders;
  size_t start = 0;
  // Empty entries are skipped: "a::b" gives "a" and "b". The last entry sets start past the end,
  // which stops the loop.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) folders.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Folders can pass the X_OK test too, so the file must also be a regular one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindTool(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? std::optional(name) : std::nullopt;
  const char* path = ::getenv("PATH");
  auto folders = SplitFolderList(path ? path : "");
  // These come after PATH, so a match there wins, and they are still searched when PATH is unset.
  for (const char* system : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) folders.emplace_back(system);
  for (const auto& folder : folders) {
    std::string candidate = JoinPath(folder, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace win::posix
