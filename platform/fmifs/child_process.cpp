#include "platform/fmifs/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

extern char** environ;

namespace fmifs {
namespace {

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Owns a spawn attribute or file-action object for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::optional<std::string> FindTool(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start) {
      const std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (IsExecutable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe for " + path);
  SpawnSetup setup;
  // dup2 clears close-on-exec on the copies, so the child keeps only its three standard streams.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 2);
  // The child starts with no blocked signals and default SIGPIPE, whatever our test harness set.
  sigset_t none, pipeOnly;
  sigemptyset(&none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &pipeOnly);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  }
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Reap();
  }
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ExitStatus ChildProcess::Reap() {
  ExitStatus status;
  if (pid_ <= 0) return status;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  if (r > 0 && WIFEXITED(raw)) {
    status.Exited = true;
    status.Code = WEXITSTATUS(raw);
  }
  return status;
}

ExitStatus ChildProcess::Run(const LineHandler& onLine) {
  std::string pending;
  bool stopped = false;
  char buf[4096];
  auto deliver = [&](std::string& line) {
    if (!line.empty() && !stopped && !onLine(line)) stopped = true;
    line.clear();
  };
  while (!stopped) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !stopped; ++i) {
      if (buf[i] == '\n' || buf[i] == '\r') deliver(pending);
      else pending.push_back(buf[i]);
    }
  }
  if (!pending.empty()) deliver(pending);
  if (stopped) Kill();
  ExitStatus status = Reap();
  status.Stopped = stopped;
  return status;
}

ExitStatus RunTool(const std::string& path, const std::vector<std::string>& args,
                   const ChildProcess::LineHandler& onLine) {
  ChildProcess child(path, args);
  return child.Run(onLine);
}

}  // namespace fmifs
