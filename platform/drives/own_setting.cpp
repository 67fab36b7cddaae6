#include "platform/drives/own_setting.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/drives/posix.h"

namespace win::drives {
namespace {

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// One entry of a resolved path: the folders above what the setting names may belong to root as
// well; what it names must be the effective user's.
bool Acceptable(const std::string& path, bool named, std::string* why) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  const uid_t me = ::geteuid();
  if (named ? st.st_uid != me : (st.st_uid != me && st.st_uid != 0)) {
    *why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(me);
    return false;
  }
  if (OthersMayWrite(st) && (named || !(st.st_mode & S_ISVTX))) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = path + " may be changed by other users (mode " + mode + ")";
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Says once per variable and value that the setting does not count.
void SayIgnored(const char* variable, const std::string& value, const std::string& why) {
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;  // lives as long as any caller
  const std::lock_guard guard(lock);
  if (!said->insert(std::string(variable) + "=" + value).second) return;
  std::fprintf(stderr, "%s: the setting %s=%s is ignored: %s\n", program_invocation_short_name, variable,
               value.c_str(), why.c_str());
}

}  // namespace

std::optional<std::string> OwnPath(const std::string& path, bool mayBeMissing, std::string* why) {
  if (path.empty() || path[0] != '/') {
    *why = "\"" + path + "\" is not an absolute path";
    return std::nullopt;
  }
  std::string resolved;
  bool missing = false;
  if (auto real = posix::RealPath(path)) {
    resolved = *real;
  } else if (mayBeMissing && errno == ENOENT) {
    const std::string name = path.substr(path.rfind('/') + 1);
    auto folder = posix::RealPath(FolderOf(path));
    if (!folder || name.empty() || name == "." || name == "..") {
      *why = path + ": " + std::strerror(ENOENT);
      return std::nullopt;
    }
    resolved = posix::JoinPath(*folder, name);
    missing = true;
  } else {
    *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Every folder above, from the root down, then what the setting names (for a file still to be
  // made, the folder it goes in).
  const std::string named = missing ? FolderOf(resolved) : resolved;
  if (named != "/") {
    for (size_t slash = 0; slash != std::string::npos; slash = named.find('/', slash + 1))
      if (!Acceptable(slash == 0 ? "/" : named.substr(0, slash), false, why)) return std::nullopt;
  }
  if (!Acceptable(named, true, why)) return std::nullopt;
  return resolved;
}

std::optional<std::string> OwnPathSetting(const char* variable, bool mayBeMissing) {
  const char* value = ::getenv(variable);
  if (!value || !*value) return std::nullopt;
  // Checked once per value: the answer is asked for on every file call. A refusal is asked again,
  // since what is missing now may be made in a moment.
  static std::mutex lock;
  static std::map<std::string, std::string>* accepted = new std::map<std::string, std::string>;
  const std::string key = std::string(variable) + "=" + value;
  {
    const std::lock_guard guard(lock);
    if (const auto it = accepted->find(key); it != accepted->end()) return it->second;
  }
  std::string why;
  const auto own = OwnPath(value, mayBeMissing, &why);
  if (!own) {
    SayIgnored(variable, value, why);
    return std::nullopt;
  }
  const std::lock_guard guard(lock);
  accepted->emplace(key, *own);
  return own;
}

std::optional<std::vector<std::string>> OwnFolderListSetting(const char* variable) {
  const char* value = ::getenv(variable);
  if (!value) return std::nullopt;
  std::vector<std::string> own;
  for (const std::string& folder : posix::SplitFolderList(value)) {
    std::string why;
    if (const auto path = OwnPath(folder, false, &why)) own.push_back(*path);
    else SayIgnored(variable, folder, why);
  }
  return own;
}

std::optional<std::string> DosDevicesFolder() { return OwnPathSetting("ZORVANE_DOSDEVICES"); }

}  // namespace win::drives
