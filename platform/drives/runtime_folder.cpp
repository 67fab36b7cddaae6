#include "platform/drives/runtime_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/drives/unique_fd.h"

namespace win::drives {
namespace {

constexpr const char* kPrefix = "zorvane-";

// A folder owned by the effective user that no one else may write into, reached without a link.
bool IsOwnFolder(const std::string& path, mode_t othersMayNot) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & othersMayNot) == 0;
}

// $XDG_RUNTIME_DIR when it is the user's own (a root started with a user's environment gets the
// user's, which is not root's to use); else /run for root, else /tmp.
std::string RuntimeBase() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (base && *base == '/' && IsOwnFolder(base, S_IWGRP | S_IWOTH)) return base;
  if (::geteuid() == 0 || ::access("/run", W_OK) == 0) return "/run";
  return "/tmp";
}

// The pid a runtime folder's name carries ("zorvane-123" or "zorvane-123.Ab3xYz"), or 0.
pid_t PidOfName(const char* name) {
  const size_t prefix = std::char_traits<char>::length(kPrefix);
  if (std::char_traits<char>::compare(name, kPrefix, prefix) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + prefix, &end, 10);
  if (end == name + prefix || (*end && *end != '.') || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Empties a runtime folder left by a process that ended without its clean-up: its files and
// empty folders go; a folder something is still mounted on stays, and with it the folder.
void RemoveLeftFolder(int base, const char* name) {
  UniqueFd folder(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  struct stat self{};
  if (::fstat(folder.get(), &self) != 0 || self.st_uid != ::geteuid()) return;
  DIR* dir = ::fdopendir(::dup(folder.get()));
  if (!dir) return;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st{};
    if (::fstatat(folder.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // rmdir removes only an empty folder, and never one a file system is mounted on.
    ::unlinkat(folder.get(), e->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
  ::closedir(dir);
  ::unlinkat(base, name, AT_REMOVEDIR);
}

}  // namespace

bool MakePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && IsOwnFolder(folder, S_IRWXG | S_IRWXO);
}

std::string RuntimeFolder() {
  // Never destroyed: the table and the letters file ask for the folder while the process ends.
  struct State {
    std::mutex lock;
    std::string folder;
    pid_t madeBy = 0;
  };
  static State* state = new State;
  std::lock_guard guard(state->lock);
  std::string& folder = state->folder;
  if (state->madeBy == ::getpid()) return folder;  // a forked child makes its own
  state->madeBy = ::getpid();
  const pid_t madeBy = state->madeBy;
  const std::string base = RuntimeBase();
  folder = base + "/" + kPrefix + std::to_string(madeBy);
  if (!MakePrivateFolder(folder)) {
    // Something already has our name there (planted, or someone else's): never use it.
    std::string unique = folder + ".XXXXXX";
    if (::mkdtemp(unique.data())) folder = unique;
  }
  // Gone when the process ends, unless something (a mount that could not go) is still in it.
  static const bool removedAtExit = [] {
    std::atexit([] {
      if (state->madeBy == ::getpid()) ::rmdir(state->folder.c_str());
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

void RemoveLeftRuntimeFolders() {
  const std::string base = RuntimeBase();
  UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) return;
  DIR* dir = ::fdopendir(::dup(baseFd.get()));
  if (!dir) return;
  while (struct dirent* e = ::readdir(dir)) {
    const pid_t pid = PidOfName(e->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask about
    RemoveLeftFolder(baseFd.get(), e->d_name);
  }
  ::closedir(dir);
}

}  // namespace win::drives
