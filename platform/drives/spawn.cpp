#include "platform/drives/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/drives/unique_fd.h"

extern char** environ;

namespace win {
namespace {

// Owns one of posix_spawn's structures from its init to its destroy.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* Get() { return &object_; }

 private:
  T object_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

pid_t Spawn(const SpawnRequest& request) {
  if (request.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  SpawnActions actions;
  // Sources are copied above 2 first, so that putting 0, 1 and 2 in place never overwrites a
  // source still to be copied; dup2 clears close-on-exec on the copies in the child.
  std::vector<UniqueFd> sources;
  for (int target = 0; target < 3; ++target) {
    const int source = request.stdio[target];
    if (source == kKeepOurs) continue;
    if (source == kNullDevice) {
      posix_spawn_file_actions_addopen(actions.Get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      continue;
    }
    UniqueFd copy(::fcntl(source, F_DUPFD_CLOEXEC, 3));
    if (!copy) return -1;
    posix_spawn_file_actions_adddup2(actions.Get(), copy.get(), target);
    sources.push_back(std::move(copy));
  }
  // Above every target, so that no copy is overwritten before it is put in place.
  const int firstFree = 3 + static_cast<int>(request.inherit.size());
  for (size_t i = 0; i < request.inherit.size(); ++i) {
    UniqueFd copy(::fcntl(request.inherit[i], F_DUPFD_CLOEXEC, firstFree));
    if (!copy) return -1;
    posix_spawn_file_actions_adddup2(actions.Get(), copy.get(), 3 + static_cast<int>(i));
    sources.push_back(std::move(copy));
  }
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), firstFree);
  if (!request.folder.empty()) posix_spawn_file_actions_addchdir_np(actions.Get(), request.folder.c_str());

  // Whatever the caller set up (a test harness, Qt), the child starts plain.
  SpawnAttributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attributes.Get(), &none);
  posix_spawnattr_setsigdefault(attributes.Get(), &all);
  // A group of its own: the terminal's Ctrl+C goes to our group, and should stop us at our next
  // point, not end a tool in the middle of a write.
  posix_spawnattr_setpgroup(attributes.Get(), 0);
  posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, request.program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  return reaped < 0 ? -1 : status;
}

int WaitForExit(pid_t pid, const std::function<void()>& whileRunning, std::chrono::milliseconds period) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: the child stays unreaped until its end has been seen, so its entries stay readable.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (info.si_pid == pid) return WaitForExit(pid);
    whileRunning();
    std::this_thread::sleep_for(period);
  }
}

// An exit with 3 gives 3; a child ended by SIGKILL (9) gives 137. A failed wait stays -1.
int ExitCode(int status) {
  if (status < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace win
