/*
 * Reads the kernel's mount table, tells which mounts and processes use a block device, and runs
 * outside tools and unmounts. Read turns mountinfo lines into Mount records, and OnDevice compares
 * such a record with a device number as BlockDevice gives it. UnmountPoint flushes and detaches
 * one mount point, going back to Read when the kernel's error leaves the outcome unclear.
 * WaitForRelease then covers the time after an unmount by scanning /proc repeatedly for another
 * process that has the device open.
 */
#include "platform/win/mounts.h"

#include "platform/win/unique_fd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace win::mounts {
namespace {

using win::UniqueFd;

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow, and a first digit of at most 3 keeps the value within a
    // byte. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank; a backslash that starts no such group
    // is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}


void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool ProcessHolds(const std::string& pidDir, dev_t rdev) {
  DIR* dir = opendir((pidDir + "/fd").c_str());
  if (!dir) return false;
  bool holds = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    // stat follows the /proc link to the open file itself, so the device number matches whatever
    // path the process opened the node by.
    if (::stat((pidDir + "/fd/" + entry->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
      holds = true;
      break;
    }
  }
  closedir(dir);
  return holds;
}

bool OtherProcessHolds(dev_t rdev) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const std::string self = std::to_string(getpid());
  bool held = false;
  while (struct dirent* entry = readdir(proc)) {
    // Process folders begin with a digit from 1 to 9. Our own is skipped, so descriptors open here
    // do not count as a holder.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
    if (ProcessHolds(std::string("/proc/") + entry->d_name, rdev)) {
      held = true;
      break;
    }
  }
  closedir(proc);
  return held;
}

}  // namespace

std::vector<Mount> Read() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  // id parent major:minor root point options [optional fields] - fstype source superoptions
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin, root, point, options, field;
    if (!(fields >> id >> parent >> majmin >> root >> point >> options)) continue;
    // The number of optional fields varies, so they are skipped up to the "-". On a line without
    // one the next read fails and the line is dropped.
    while (fields >> field && field != "-") {
    }
    Mount m;
    if (!(fields >> m.fsType)) continue;
    fields >> m.source;
    unsigned major = 0, minor = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) != 2) continue;
    m.dev = makedev(major, minor);
    // Unescaping has to come after the split: a decoded blank would otherwise cut a path in two.
    m.root = Unescape(root);
    m.point = Unescape(point);
    m.source = Unescape(m.source);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

dev_t BlockDevice(const std::string& node) {
  struct stat st;
  if (node.empty() || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

bool OnDevice(const Mount& mount, dev_t rdev) {
  // 0 is BlockDevice's answer for "no block device" and must match no mount.
  if (rdev == 0) return false;
  if (mount.dev == rdev) return true;
  // FUSE mounts carry an anonymous device number; their source names the device node.
  return major(mount.dev) == 0 && !mount.source.empty() && mount.source[0] == '/' && BlockDevice(mount.source) == rdev;
}

int RunTool(const std::vector<std::string>& argv, std::string* errText) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A FUSE driver forks a daemon that keeps our stderr: a pipe would never reach its end, a
  // memory file can be read as soon as the tool itself has exited.
  UniqueFd err(memfd_create("zorvane-tool-stderr", MFD_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on descriptor 2 only, so the tool keeps its stderr while the
  // original descriptor closes at exec.
  if (err.get() >= 0) posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, which is why rc is copied into
  // errno below.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (errText) *errText = argv[0] + ": " + std::strerror(rc);
    errno = rc;
    return -1;
  }
  int status = 0;
  // A signal may interrupt the wait; without the retry status would still be 0 and read as
  // success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (errText && err.get() >= 0) {
    std::string text;
    char buf[4096];
    ssize_t n;
    // The tool wrote through the same file offset, which now stands at the end of its text.
    lseek(err.get(), 0, SEEK_SET);
    while ((n = ::read(err.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t nl = text.rfind('\n');
    *errText = nl == std::string::npos ? text : text.substr(nl + 1);
  }
  // Exit status 3 gives 3; a tool ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool UnmountPoint(const std::string& point) {
  {
    // The inner block closes this descriptor before umount2, since our own open folder would keep
    // the mount busy. If the folder cannot be opened, only the sync is skipped.
    UniqueFd dir(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) syncfs(dir.get());
  }
  if (umount2(point.c_str(), 0) == 0) return true;
  if (errno == EINVAL) {
    // Not (or no longer) a mount point: someone else unmounted it in the meantime.
    for (const auto& m : Read())
      if (m.point == point) return false;
    return true;
  }
  return false;
}

bool WaitForRelease(dev_t rdev, int timeoutMs) {
  for (int waited = 0;; waited += 10) {
    // The check comes before the time test, so a timeout of 0 still looks once; 20 looks at 0, 10
    // and 20 ms.
    if (!OtherProcessHolds(rdev)) return true;
    if (waited >= timeoutMs) return false;
    SleepMs(10);
  }
}

}  // namespace win::mounts
