/*
 * Parses the kernel's mount table into shared snapshots, and runs, watches and undoes mounts. Read
 * guards one cached table with a mutex, polls the open mountinfo descriptor for changes and has
 * the text parsed again only after a report; callers keep their snapshot while a later read puts a
 * new one in the cache. OnDevice matches entries against the numbers BlockDevice gives, including
 * the source device resolved during parsing. RunTool and UnmountPoint act on mounts, and
 * UnmountPoint consults the table when the kernel rejects a point. WaitForRelease looks at open
 * descriptors under /proc instead, since a driver can outlive its mount.
 */
#include "platform/drives/mounts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/drives/posix.h"
#include "platform/drives/spawn.h"
#include "platform/drives/unique_fd.h"

namespace win::mounts {
namespace {

using win::UniqueFd;

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is kept as it is. The first digit stops at 3
    // so the value fits a byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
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

// The stat follows each descriptor's link to the open file, so the node is recognised by device
// number whatever path it was opened by. A process whose fd folder cannot be opened counts as not
// holding it.
bool ProcessHolds(const std::string& pidDir, dev_t rdev) {
  DIR* dir = opendir((pidDir + "/fd").c_str());
  if (!dir) return false;
  bool holds = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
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
    // Process folders start with a digit from 1 to 9; our own is skipped, so a descriptor this
    // process has open does not count.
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

namespace {

std::vector<Mount> Parse(const std::string& text) {
  std::vector<Mount> mounts;
  std::istringstream in(text);
  std::string line;
  // id parent major:minor root point options [optional fields] - fstype source superoptions
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin, root, point, options, field;
    if (!(fields >> id >> parent >> majmin >> root >> point >> options)) continue;
    // The number of optional fields varies, so only the lone "-" marks where they end. A line
    // without it runs out here and is dropped at the next read.
    while (fields >> field && field != "-") {
    }
    Mount m;
    if (!(fields >> m.fsType)) continue;
    fields >> m.source;
    unsigned major = 0, minor = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) != 2) continue;
    m.dev = makedev(major, minor);
    m.root = Unescape(root);
    m.point = Unescape(point);
    m.source = Unescape(m.source);
    if (!m.source.empty() && m.source[0] == '/') m.sourceDevice = BlockDevice(m.source);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

struct TableCache {
  std::mutex lock;
  UniqueFd file;  // /proc/self/mountinfo, open for its change reports
  std::shared_ptr<const std::vector<Mount>> mounts;
  unsigned long reads = 0;
};

TableCache& TheCache() {
  static TableCache* cache = new TableCache;  // static destructors unmount through it
  return *cache;
}

// True once the kernel has reported a change since the last poll; clears the report.
bool Changed(int fd) {
  // A zero timeout makes this a check, not a wait. A poll that fails other than by a signal counts
  // as a change, which costs a read but never serves an old table.
  pollfd p{fd, POLLPRI, 0};
  while (::poll(&p, 1, 0) < 0)
    if (errno != EINTR) return true;
  return (p.revents & (POLLPRI | POLLERR)) != 0;
}

std::string ReadAll(int fd) {
  std::string text;
  // The offset may stand at the end, after an earlier read or after a tool wrote through the same
  // open file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

Snapshot Read() {
  auto& c = TheCache();
  std::lock_guard guard(c.lock);
  if (!c.file) {
    c.file.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    c.mounts.reset();
  }
  // A report that arrives while we read makes the next call read again: never a stale answer.
  if (c.mounts && c.file && !Changed(c.file.get())) return Snapshot(c.mounts);
  // Reports are cleared before the read, not after it: clearing afterwards would swallow a change
  // the text just read may lack.
  if (c.file) Changed(c.file.get());
  std::string text;
  if (c.file) {
    text = ReadAll(c.file.get());
  } else {
    UniqueFd once(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));  // no descriptor to spare: no cache
    if (once) text = ReadAll(once.get());
  }
  ++c.reads;
  auto mounts = std::make_shared<const std::vector<Mount>>(Parse(text));
  // Without the open file nothing would tell when the copy is outdated, so it is not kept and the
  // next call tries to open the file again.
  if (c.file) c.mounts = mounts;
  return Snapshot(std::move(mounts));
}

unsigned long ReadCount() {
  auto& c = TheCache();
  std::lock_guard guard(c.lock);
  return c.reads;
}

dev_t BlockDevice(const std::string& node) {
  struct stat st;
  if (node.empty() || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

bool OnDevice(const Mount& mount, dev_t rdev) {
  // Zero means no block device on both sides; without this test it would match anonymous mounts
  // whose source names no device.
  if (rdev == 0) return false;
  if (mount.dev == rdev) return true;
  // FUSE mounts carry an anonymous device number; their source names the device node.
  return major(mount.dev) == 0 && mount.sourceDevice == rdev;
}

int RunTool(const std::vector<std::string>& argv, std::string* errText) { return RunTool(argv, errText, {}); }

int RunTool(const std::vector<std::string>& argv, std::string* errText,
            const std::function<void(pid_t)>& whileRunning) {
  if (argv.empty()) return -1;
  const auto program = posix::FindTool(argv[0]);
  if (!program) {
    if (errText) *errText = argv[0] + ": " + std::strerror(ENOENT);
    errno = ENOENT;
    return -1;
  }
  // A FUSE driver forks a daemon that keeps our stderr: a pipe would never reach its end, a
  // memory file can be read as soon as the tool itself has exited.
  UniqueFd err(memfd_create("zorvane-tool-stderr", MFD_CLOEXEC));
  SpawnRequest request;
  request.program = *program;
  request.argv = argv;
  request.stdio = {kNullDevice, kNullDevice, err ? err.get() : kNullDevice};
  const pid_t pid = Spawn(request);
  // The error number is saved first because building the message may change errno.
  if (pid < 0) {
    const int error = errno;
    if (errText) *errText = argv[0] + ": " + std::strerror(error);
    errno = error;
    return -1;
  }
  const int status = whileRunning ? WaitForExit(pid, [&] { whileRunning(pid); }, std::chrono::milliseconds(250))
                                  : WaitForExit(pid);
  if (errText && err) {
    std::string text = ReadAll(err.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t nl = text.rfind('\n');
    *errText = nl == std::string::npos ? text : text.substr(nl + 1);
  }
  return ExitCode(status);
}

bool UnmountPoint(const std::string& point) {
  {
    // The descriptor lives in its own block so that it is closed before the unmount; left open, it
    // would itself keep the mount busy.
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
  // The check comes before the timeout test, so even a timeout of 0 looks once; with 20 it looks
  // after 0, 10 and 20 ms of sleep, then gives up.
  for (int waited = 0;; waited += 10) {
    if (!OtherProcessHolds(rdev)) return true;
    if (waited >= timeoutMs) return false;
    SleepMs(10);
  }
}

}  // namespace win::mounts
